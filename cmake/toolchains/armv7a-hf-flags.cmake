# Code generation shared by the ARM toolchain files: ARMv7-A with the
# hard-float calling convention (float and double arguments in VFP
# registers). NEON is on by default for the board's Cortex-A core;
# NAIL_ARM_NEON=OFF limits the code to VFPv3-D16, the floor of every
# ARMv7-A hard-float core.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(NAIL_ARM_NEON ON CACHE BOOL "Generate NEON code (OFF: VFPv3-D16 only)")
if(NAIL_ARM_NEON)
  set(_nail_arm_fpu neon)
else()
  set(_nail_arm_fpu vfpv3-d16)
endif()
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=${_nail_arm_fpu} -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# try_compile projects re-read this file without the cache; hand them the
# settings that shape it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     NAIL_ARM_NEON NAIL_CROSS_PREFIX NAIL_SYSROOT)

# Headers, libraries and packages come from the target's root only; build
# tools (readelf, pkg-config, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nail_arm_emulator(root what): run target programs (tests, gtest discovery)
# under qemu-arm, which loads the ARM dynamic loader and C library from root;
# `what` names root in messages (the variable that set it). The emulated core
# has no more than the code may use: a Cortex-A9 (ARMv7-A, VFPv3, NEON), or
# without NEON a Cortex-R5F, qemu's ARMv7 core with VFPv3-D16 only, on which
# any NEON instruction is an illegal one.
function(nail_arm_emulator root what)
  find_program(NAIL_QEMU_ARM qemu-arm)
  if(NOT NAIL_QEMU_ARM)
    return()
  endif()
  # The loader the compiler writes into programs must be in root, or every
  # test (and CTest's discovery of them) fails inside qemu-arm.
  separate_arguments(flags UNIX_COMMAND "${CMAKE_C_FLAGS_INIT}")
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${flags} "-###" -x c /dev/null -o /dev/null
                  ERROR_VARIABLE commands OUTPUT_QUIET RESULT_VARIABLE ignored)
  if(commands MATCHES "-dynamic-linker[ \"]+([^ \"]+)")
    set(loader "${CMAKE_MATCH_1}")
    if(NOT EXISTS "${root}${loader}")
      message(FATAL_ERROR "${what} '${root}' has no ${loader}, the dynamic "
        "loader that ${CMAKE_C_COMPILER} links programs with, so qemu-arm "
        "could run no test. Name the toolchain's target root, the folder "
        "that holds ${loader} and the C library.")
    endif()
  endif()
  if(NAIL_ARM_NEON)
    set(cpu cortex-a9)
  else()
    set(cpu cortex-r5f)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${NAIL_QEMU_ARM};-cpu;${cpu};-L;${root}"
      PARENT_SCOPE)
endfunction()
