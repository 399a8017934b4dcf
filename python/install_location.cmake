# Install step of the Python package: writes nailpipe/_location.py with the
# libraries' place relative to the package folder, so that an installed
# tree can be moved as a whole.
foreach(var NAIL_PY_PACKAGE_DIR NAIL_PY_LIBDIR NAIL_PY_BINDIR)
  if(NOT IS_ABSOLUTE "${${var}}")
    set(${var} "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
  if(NOT IS_ABSOLUTE "${${var}}")  # a relative --prefix: from the working folder
    set(${var} "$ENV{PWD}/${${var}}")
  endif()
endforeach()
file(RELATIVE_PATH to_lib "${NAIL_PY_PACKAGE_DIR}" "${NAIL_PY_LIBDIR}")
string(REGEX REPLACE "/$" "" to_lib "${to_lib}")
set(tool "")
if(NAIL_PY_MODEL_TOOL)
  file(RELATIVE_PATH tool "${NAIL_PY_PACKAGE_DIR}" "${NAIL_PY_BINDIR}/${NAIL_PY_MODEL_TOOL}")
endif()
set(file "$ENV{DESTDIR}${NAIL_PY_PACKAGE_DIR}/_location.py")
message(STATUS "Installing: ${file}")
file(WRITE "${file}" "# Written by cmake --install: the libraries, relative to this folder.
SEGRUN = \"${to_lib}/libsegrun.so\"
FITPICK = \"${to_lib}/libfitpick.so\"
SWEEP = \"${to_lib}/libnailsweep.so\"
MODEL_TOOL = \"${tool}\"
")
