# The board vendor's NPU runtime as the imported target nail::rknn_runtime.
# NAIL_RKNN_SDK_DIR names a folder holding rknn_api.h and librknnmrt.so,
# either side by side or in include/ and lib/ below it. Used by the build
# (instead of our stand-in) and by the installed segrun package, which needs
# the same library to link a host program against libsegrun.
if(TARGET nail::rknn_runtime)
  return()
endif()

# A changed folder is searched afresh.
if(NOT "${NAIL_RKNN_SDK_DIR}" STREQUAL "${NAIL_RKNN_SDK_DIR_SEARCHED}")
  unset(NAIL_RKNN_INCLUDE_DIR CACHE)
  unset(NAIL_RKNN_LIBRARY CACHE)
endif()
set(NAIL_RKNN_SDK_DIR_SEARCHED "${NAIL_RKNN_SDK_DIR}" CACHE INTERNAL "")
find_path(NAIL_RKNN_INCLUDE_DIR rknn_api.h
  PATHS "${NAIL_RKNN_SDK_DIR}" PATH_SUFFIXES include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(NAIL_RKNN_LIBRARY NAMES librknnmrt.so
  PATHS "${NAIL_RKNN_SDK_DIR}" PATH_SUFFIXES lib
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT NAIL_RKNN_INCLUDE_DIR OR NOT NAIL_RKNN_LIBRARY)
  set(_nail_rknn_error
    "NAIL_RKNN_SDK_DIR='${NAIL_RKNN_SDK_DIR}' must hold rknn_api.h and "
    "librknnmrt.so (directly or in include/ and lib/), found header "
    "'${NAIL_RKNN_INCLUDE_DIR}', library '${NAIL_RKNN_LIBRARY}'")
  if(CMAKE_FIND_PACKAGE_NAME)
    # Inside find_package(segrun): report the package as not found.
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    string(CONCAT ${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE ${_nail_rknn_error})
    return()
  endif()
  message(FATAL_ERROR ${_nail_rknn_error})
endif()

add_library(nail::rknn_runtime SHARED IMPORTED)
# Linked as -lrknnmrt, so libsegrun needs the library by its soname, or by
# plain file name if the vendor's build gave it none, never by a build path.
set_target_properties(nail::rknn_runtime PROPERTIES
  IMPORTED_LOCATION "${NAIL_RKNN_LIBRARY}"
  IMPORTED_NO_SONAME TRUE
  INTERFACE_INCLUDE_DIRECTORIES "${NAIL_RKNN_INCLUDE_DIR}")
