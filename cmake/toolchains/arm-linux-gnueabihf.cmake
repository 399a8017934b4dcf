# Cross build for ARMv7-A Linux, hard-float, with Debian's cross compiler
# (packages g++-arm-linux-gnueabihf, binutils-arm-linux-gnueabihf) and its
# target root /usr/arm-linux-gnueabihf. Target programs run under qemu-arm
# (package qemu-user), so CTest runs the test suite on the build machine.
#   cmake --preset arm                       NEON (default)
#   cmake --preset arm-vfp                   VFPv3-D16, no NEON
set(NAIL_ARM_TRIPLE arm-linux-gnueabihf)
set(NAIL_ARM_ROOT /usr/${NAIL_ARM_TRIPLE})

include(${CMAKE_CURRENT_LIST_DIR}/armv7a-hf-flags.cmake)

set(CMAKE_C_COMPILER ${NAIL_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NAIL_ARM_TRIPLE}-g++)
# Debian's cross compiler finds its headers and libraries itself; the root is
# not a sysroot (no usr/ inside), so it only scopes find_*() and qemu.
# A host program's build adds its staging folders with -DCMAKE_FIND_ROOT_PATH.
list(APPEND CMAKE_FIND_ROOT_PATH ${NAIL_ARM_ROOT})
set(PKG_CONFIG_EXECUTABLE pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} ${NAIL_ARM_ROOT}/lib/pkgconfig)

nail_arm_emulator(${NAIL_ARM_ROOT} "The ARM root of Debian's cross packages (libc6-armhf-cross)")
