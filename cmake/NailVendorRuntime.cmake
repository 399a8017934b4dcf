# The board vendor's NPU runtime as the imported target nail::rknn_runtime.
# Used by the build (instead of our stand-in) and by the installed segrun
# package, which needs the same library to link a host program against
# libsegrun.
#
# NAIL_RKNN_SDK_DIR names the vendor's SDK folder. rknn_api.h and
# librknnmrt.so are looked for in the layouts SDKs ship: side by side at the
# top, in include/ and lib/, and in a folder per architecture (lib/armhf,
# lib/arm-linux-gnueabihf, runtime/armhf, runtime/armhf/lib, armhf/lib,
# armhf), with the header at the top, in include/ or runtime/include/, or
# beside the library. An ARM build looks in the architecture folders first.
#
# NAIL_RKNN_INCLUDE_DIR (the folder of rknn_api.h) and NAIL_RKNN_LIBRARY (the
# library file) given on the command line are taken as they stand, on the
# first configure as on any later one; only what this file found itself is
# searched afresh when NAIL_RKNN_SDK_DIR changes.
if(TARGET nail::rknn_runtime)
  return()
endif()

set(_nail_rknn_arch_dirs lib/armhf lib/arm-linux-gnueabihf runtime/armhf
    runtime/armhf/lib armhf/lib armhf)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(_nail_rknn_lib_dirs ${_nail_rknn_arch_dirs} lib .)
else()
  set(_nail_rknn_lib_dirs . lib ${_nail_rknn_arch_dirs})
endif()
set(_nail_rknn_include_dirs . include runtime/include ${_nail_rknn_arch_dirs}
    runtime/armhf/include armhf/include)

foreach(_nail_var NAIL_RKNN_INCLUDE_DIR NAIL_RKNN_LIBRARY)
  if(DEFINED _NAIL_RKNN_FOUND_${_nail_var}
     AND "${${_nail_var}}" STREQUAL "${_NAIL_RKNN_FOUND_${_nail_var}}"
     AND NOT "${NAIL_RKNN_SDK_DIR}" STREQUAL "${_NAIL_RKNN_SEARCHED_SDK_DIR}")
    unset(${_nail_var} CACHE)
  endif()
  # Given by the user: set, not a failed search, and not our own earlier find.
  set(_nail_given_${_nail_var} FALSE)
  if(${_nail_var} AND NOT "${${_nail_var}}" STREQUAL "${_NAIL_RKNN_FOUND_${_nail_var}}")
    set(_nail_given_${_nail_var} TRUE)
  endif()
endforeach()

set(_nail_paths "")
foreach(_nail_dir IN LISTS _nail_rknn_lib_dirs)
  list(APPEND _nail_paths "${NAIL_RKNN_SDK_DIR}/${_nail_dir}")
endforeach()
find_library(NAIL_RKNN_LIBRARY NAMES librknnmrt.so PATHS ${_nail_paths}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "The vendor's librknnmrt.so (default: searched in NAIL_RKNN_SDK_DIR)")

# The header: in the SDK's usual places, and beside the library.
set(_nail_paths "")
foreach(_nail_dir IN LISTS _nail_rknn_include_dirs)
  list(APPEND _nail_paths "${NAIL_RKNN_SDK_DIR}/${_nail_dir}")
endforeach()
if(NAIL_RKNN_LIBRARY)
  get_filename_component(_nail_dir "${NAIL_RKNN_LIBRARY}" DIRECTORY)
  list(APPEND _nail_paths "${_nail_dir}" "${_nail_dir}/include" "${_nail_dir}/../include")
endif()
find_path(NAIL_RKNN_INCLUDE_DIR rknn_api.h PATHS ${_nail_paths}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "Folder of the vendor's rknn_api.h (default: searched in NAIL_RKNN_SDK_DIR)")

set(_nail_rknn_error "")
if(_nail_given_NAIL_RKNN_LIBRARY AND NOT EXISTS "${NAIL_RKNN_LIBRARY}")
  set(_nail_rknn_error "NAIL_RKNN_LIBRARY='${NAIL_RKNN_LIBRARY}' does not exist")
elseif(_nail_given_NAIL_RKNN_INCLUDE_DIR AND NOT EXISTS "${NAIL_RKNN_INCLUDE_DIR}/rknn_api.h")
  set(_nail_rknn_error "NAIL_RKNN_INCLUDE_DIR='${NAIL_RKNN_INCLUDE_DIR}' holds no rknn_api.h")
elseif(NOT NAIL_RKNN_INCLUDE_DIR OR NOT NAIL_RKNN_LIBRARY)
  string(REPLACE ";" ", " _nail_lib_list "${_nail_rknn_lib_dirs}")
  string(CONCAT _nail_rknn_error
    "NAIL_RKNN_SDK_DIR='${NAIL_RKNN_SDK_DIR}' must hold rknn_api.h and "
    "librknnmrt.so (the library searched in ${_nail_lib_list}); found header "
    "'${NAIL_RKNN_INCLUDE_DIR}', library '${NAIL_RKNN_LIBRARY}'. "
    "NAIL_RKNN_INCLUDE_DIR and NAIL_RKNN_LIBRARY name them directly.")
endif()
if(_nail_rknn_error)
  if(CMAKE_FIND_PACKAGE_NAME)
    # Inside find_package(segrun): report the package as not found.
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "${_nail_rknn_error}")
    return()
  endif()
  message(FATAL_ERROR "${_nail_rknn_error}")
endif()

# Remember what was found here (not what was given), so that a new SDK folder
# replaces it and a value given later is told apart from it.
foreach(_nail_var NAIL_RKNN_INCLUDE_DIR NAIL_RKNN_LIBRARY)
  if(NOT _nail_given_${_nail_var})
    set(_NAIL_RKNN_FOUND_${_nail_var} "${${_nail_var}}" CACHE INTERNAL "")
  endif()
endforeach()
set(_NAIL_RKNN_SEARCHED_SDK_DIR "${NAIL_RKNN_SDK_DIR}" CACHE INTERNAL "")

add_library(nail::rknn_runtime SHARED IMPORTED)
# Linked as -lrknnmrt, so libsegrun needs the library by its soname, or by
# plain file name if the vendor's build gave it none, never by a build path.
set_target_properties(nail::rknn_runtime PROPERTIES
  IMPORTED_LOCATION "${NAIL_RKNN_LIBRARY}"
  IMPORTED_NO_SONAME TRUE
  INTERFACE_INCLUDE_DIRECTORIES "${NAIL_RKNN_INCLUDE_DIR}")
