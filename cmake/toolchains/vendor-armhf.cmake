# Cross build for ARMv7-A Linux, hard-float, with the board vendor's own
# toolchain (any GCC that targets arm-*-linux-*gnueabihf, e.g. one built on a
# small C library whose soname is libc.so.0). Two cache variables describe it:
#   NAIL_CROSS_PREFIX  path and prefix of its tools, the part before "gcc",
#                      e.g. /opt/board/bin/arm-linux-uclibcgnueabihf-
#   NAIL_SYSROOT       its target root (headers, C library, and the dynamic
#                      loader that qemu-arm runs the tests with); empty: the
#                      compiler's own (-print-sysroot)
# Both are checked here: a compiler that is not there, a sysroot that is not
# a folder or one without the loader fails the configure step at once.
# Example:
#   cmake -S . -B build/board \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/vendor-armhf.cmake \
#     -DNAIL_CROSS_PREFIX=/opt/board/bin/arm-linux-uclibcgnueabihf- \
#     -DNAIL_SYSROOT=/opt/board/sysroot
# scripts/build-board-libc makes such a toolchain from Debian's packages
# (uClibc-ng, libc.so.0) and prints the two values for it.
set(NAIL_CROSS_PREFIX "" CACHE STRING
    "Path and prefix of the vendor's cross tools, up to and including the last '-'")
set(NAIL_SYSROOT "" CACHE PATH "Target root of the vendor's toolchain (empty: the compiler's)")
if(NOT NAIL_CROSS_PREFIX)
  message(FATAL_ERROR "vendor-armhf.cmake: set NAIL_CROSS_PREFIX, "
                      "e.g. -DNAIL_CROSS_PREFIX=/opt/board/bin/arm-linux-gnueabihf-")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/armv7a-hf-flags.cmake)

# A wrong path fails here, naming the variable, rather than later in the
# compiler checks or, for the sysroot, only when the tests run.
foreach(_nail_tool gcc g++)
  find_program(_nail_tool_path ${NAIL_CROSS_PREFIX}${_nail_tool} NO_CACHE)
  if(NOT _nail_tool_path)
    message(FATAL_ERROR "vendor-armhf.cmake: NAIL_CROSS_PREFIX='${NAIL_CROSS_PREFIX}': "
                        "there is no compiler ${NAIL_CROSS_PREFIX}${_nail_tool}")
  endif()
  unset(_nail_tool_path)
endforeach()
if(NAIL_SYSROOT AND NOT IS_DIRECTORY "${NAIL_SYSROOT}")
  message(FATAL_ERROR "vendor-armhf.cmake: NAIL_SYSROOT='${NAIL_SYSROOT}' is not a folder")
endif()

set(CMAKE_C_COMPILER ${NAIL_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${NAIL_CROSS_PREFIX}g++)

set(_nail_root "${NAIL_SYSROOT}")
set(_nail_root_name NAIL_SYSROOT)
if(NOT _nail_root)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-sysroot
                  OUTPUT_VARIABLE _nail_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  set(_nail_root_name "NAIL_SYSROOT is empty, and the compiler's own sysroot")
else()
  set(CMAKE_SYSROOT "${_nail_root}")
endif()
if(_nail_root)
  list(APPEND CMAKE_FIND_ROOT_PATH "${_nail_root}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_nail_root}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${_nail_root}/usr/lib/pkgconfig:${_nail_root}/usr/share/pkgconfig")
  nail_arm_emulator("${_nail_root}" "${_nail_root_name}")
endif()

# A toolchain on a small C library may come without a C++ standard library
# (uClibc-ng built on its own, scripts/build-board-libc). The libraries need
# none; the reference host program and the test suites do. Without one they
# are left out unless asked for, and asked for they fail here, saying why.
get_property(_nail_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(_nail_probed GLOBAL PROPERTY NAIL_CXX_LIBRARY_PROBED)
if(NOT _nail_in_try_compile AND NOT _nail_probed)
  set_property(GLOBAL PROPERTY NAIL_CXX_LIBRARY_PROBED TRUE)
  set(_nail_probe "${CMAKE_BINARY_DIR}/CMakeFiles/nail_cxx_library_probe")
  file(MAKE_DIRECTORY "${_nail_probe}")
  file(WRITE "${_nail_probe}/probe.cpp"
       "#include <string>\nint main(int argc, char** argv) { return std::string(argv[0]).size() == 1u ? argc : 0; }\n")
  separate_arguments(_nail_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_INIT}")
  if(CMAKE_SYSROOT)
    list(APPEND _nail_flags "--sysroot=${CMAKE_SYSROOT}")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_nail_flags} probe.cpp -o probe
                  WORKING_DIRECTORY "${_nail_probe}" RESULT_VARIABLE _nail_probe_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT _nail_probe_result EQUAL 0)
    foreach(_nail_part NAIL_BUILD_EXAMPLES NAIL_BUILD_TESTS)
      if(DEFINED CACHE{${_nail_part}} AND ${_nail_part})
        message(FATAL_ERROR "vendor-armhf.cmake: ${_nail_part}=ON, but "
          "${CMAKE_CXX_COMPILER} links no C++ standard library (a program with std::string "
          "does not build), and the reference host program and the tests need one. "
          "Set ${_nail_part}=OFF: the two libraries need only the C library.")
      endif()
      set(${_nail_part} OFF CACHE BOOL "Left out: the toolchain has no C++ standard library")
    endforeach()
    message(STATUS "vendor-armhf.cmake: no C++ standard library in this toolchain: "
                   "the libraries only (NAIL_BUILD_EXAMPLES and NAIL_BUILD_TESTS OFF)")
  endif()
  unset(_nail_probe_result)
  unset(_nail_flags)
  unset(_nail_probe)
endif()
unset(_nail_in_try_compile)
unset(_nail_probed)
