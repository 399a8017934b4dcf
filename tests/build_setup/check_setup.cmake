# One case of the build-setup checks, run as
#   cmake -DCASE=name -DSOURCE=tree -DWORK=folder -P check_setup.cmake
# It lays out a fake vendor SDK (an empty rknn_api.h and librknnmrt.so are
# enough for the lookup) or a fake sysroot under WORK, configures probe/ and
# holds the outcome to the case's expectation.
set(sdk ${WORK}/sdk)
file(REMOVE_RECURSE ${WORK})

# sdk_files(header_dir library_dir...): the SDK's files, relative to sdk.
function(sdk_files header_dir)
  file(WRITE ${sdk}/${header_dir}/rknn_api.h "")
  foreach(dir ${ARGN})
    file(WRITE ${sdk}/${dir}/librknnmrt.so "")
  endforeach()
endfunction()

# configure(result_var [cmake options...]): configures probe/ in WORK/build
# and leaves its output in result_var and its exit code in ${result_var}_code.
function(configure result)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/build_setup/probe
                    -B ${WORK}/build -DNAIL_SOURCE_DIR=${SOURCE} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE code)
  set(${result} "${out}" PARENT_SCOPE)
  set(${result}_code ${code} PARENT_SCOPE)
endfunction()

function(expect_found out header_dir library)
  if(NOT out MATCHES "runtime library: ([^\n]*)\n")
    message(FATAL_ERROR "configure failed:\n${out}")
  endif()
  set(got ${CMAKE_MATCH_1})
  string(REGEX MATCH "runtime header folder: ([^\n]*)\n" unused "${out}")
  set(got_header ${CMAKE_MATCH_1})
  file(REAL_PATH ${got} got)
  file(REAL_PATH ${library} library)
  file(REAL_PATH ${got_header} got_header)
  file(REAL_PATH ${header_dir} header_dir)
  if(NOT got STREQUAL library OR NOT got_header STREQUAL header_dir)
    message(FATAL_ERROR "expected ${library} and ${header_dir},\nfound ${got} and ${got_header}:\n${out}")
  endif()
endfunction()

# CMake wraps long messages; the pattern is matched with every run of blanks
# and line breaks taken as one space.
function(expect_error out code pattern)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(code EQUAL 0 OR NOT flat MATCHES "${pattern}")
    message(FATAL_ERROR "expected a failed configure saying '${pattern}', got (${code}):\n${out}")
  endif()
endfunction()

# The SDK layouts: where the header and the library lie.
set(layout_side_by_side ". .")
set(layout_include_lib "include lib")
set(layout_lib_armhf "include lib/armhf")
set(layout_runtime_armhf "runtime/include runtime/armhf")
set(layout_armhf_lib "armhf/include armhf/lib")
set(layout_header_beside_library "runtime/armhf runtime/armhf")

if(DEFINED layout_${CASE})
  separate_arguments(dirs UNIX_COMMAND "${layout_${CASE}}")
  list(GET dirs 0 header_dir)
  list(GET dirs 1 library_dir)
  sdk_files(${header_dir} ${library_dir})
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk})
  expect_found("${out}" ${sdk}/${header_dir} ${sdk}/${library_dir}/librknnmrt.so)

elseif(CASE STREQUAL "arm_prefers_armhf")
  # An SDK for several boards: an ARM build takes the armhf library, not the
  # one at lib/ (which is another architecture's).
  sdk_files(include lib lib/armhf)
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk} -DCMAKE_SYSTEM_NAME=Linux
                -DCMAKE_SYSTEM_PROCESSOR=armv7-a)
  expect_found("${out}" ${sdk}/include ${sdk}/lib/armhf/librknnmrt.so)

elseif(CASE STREQUAL "explicit_wins_first_configure")
  sdk_files(include lib)
  file(WRITE ${WORK}/elsewhere/librknnmrt.so "")
  file(WRITE ${WORK}/headers/rknn_api.h "")
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk} -DNAIL_RKNN_LIBRARY=${WORK}/elsewhere/librknnmrt.so
                -DNAIL_RKNN_INCLUDE_DIR=${WORK}/headers)
  expect_found("${out}" ${WORK}/headers ${WORK}/elsewhere/librknnmrt.so)
  # and on the next configure, with a changed SDK folder.
  configure(out -DNAIL_RKNN_SDK_DIR=${WORK})
  expect_found("${out}" ${WORK}/headers ${WORK}/elsewhere/librknnmrt.so)

elseif(CASE STREQUAL "new_sdk_searched_afresh")
  sdk_files(include lib)
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk})
  expect_found("${out}" ${sdk}/include ${sdk}/lib/librknnmrt.so)
  set(sdk ${WORK}/sdk2)
  sdk_files(. runtime/armhf)
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk})
  expect_found("${out}" ${sdk} ${sdk}/runtime/armhf/librknnmrt.so)

elseif(CASE STREQUAL "explicit_library_missing")
  sdk_files(include lib)
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk} -DNAIL_RKNN_LIBRARY=${WORK}/none/librknnmrt.so)
  expect_error("${out}" ${out_code} "NAIL_RKNN_LIBRARY='[^']*/none/librknnmrt.so' does not exist")

elseif(CASE STREQUAL "empty_sdk")
  file(MAKE_DIRECTORY ${sdk}/lib)
  file(WRITE ${sdk}/include/rknn_api.h "")
  configure(out -DNAIL_RKNN_SDK_DIR=${sdk})
  expect_error("${out}" ${out_code} "NAIL_RKNN_SDK_DIR='[^']*' must hold rknn_api.h and librknnmrt.so")

# The vendor toolchain file, driven by Debian's cross compiler.
else()
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/toolchains/vendor-armhf.cmake)
  sdk_files(include lib)
  set(sdk_arg -DNAIL_RKNN_SDK_DIR=${sdk})
  if(CASE STREQUAL "toolchain_missing_compiler")
    configure(out ${toolchain} ${sdk_arg} -DNAIL_CROSS_PREFIX=${WORK}/bin/arm-linux-gnueabihf-)
    expect_error("${out}" ${out_code} "NAIL_CROSS_PREFIX='[^']*': there is no compiler")
  elseif(CASE STREQUAL "toolchain_missing_sysroot")
    configure(out ${toolchain} ${sdk_arg} -DNAIL_CROSS_PREFIX=${CROSS_PREFIX}
                  -DNAIL_SYSROOT=${WORK}/sysroot)
    expect_error("${out}" ${out_code} "NAIL_SYSROOT='[^']*/sysroot' is not a folder")
  elseif(CASE STREQUAL "toolchain_sysroot_without_loader")
    # A folder, but not the target root: qemu-arm would find no loader.
    file(MAKE_DIRECTORY ${WORK}/sysroot/usr/include)
    configure(out ${toolchain} ${sdk_arg} -DNAIL_CROSS_PREFIX=${CROSS_PREFIX}
                  -DNAIL_SYSROOT=${WORK}/sysroot)
    expect_error("${out}" ${out_code} "NAIL_SYSROOT '[^']*/sysroot' has no /lib/ld-")
  elseif(CASE STREQUAL "toolchain_sysroot_ok")
    configure(out ${toolchain} ${sdk_arg} -DNAIL_CROSS_PREFIX=${CROSS_PREFIX}
                  -DNAIL_SYSROOT=${ARM_ROOT})
    expect_found("${out}" ${sdk}/include ${sdk}/lib/librknnmrt.so)
    if(NOT out MATCHES "emulator: [^\n]*qemu-arm;[^\n]*;-L;${ARM_ROOT}\n")
      message(FATAL_ERROR "tests would not run under qemu-arm with ${ARM_ROOT}:\n${out}")
    endif()
  else()
    message(FATAL_ERROR "unknown case '${CASE}'")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
