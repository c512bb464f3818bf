# Cross build for 64-bit ARM Linux (Debian arm64, 64-bit Raspberry Pi OS)
# with Debian's cross toolchain: g++-aarch64-linux-gnu, whose target root is
# /usr/aarch64-linux-gnu (libc, libstdc++, the dynamic linker).
#
# Built programs run on this machine under Debian's qemu-user: ctest, test
# discovery and the integration tests' commands go through
# CMAKE_CROSSCOMPILING_EMULATOR, with -L so that the emulated programs'
# dynamic linker and libraries come from the target root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FP_TARGET_TRIPLE aarch64-linux-gnu)
set(FP_TARGET_ROOT /usr/${FP_TARGET_TRIPLE})
# Debian's name for the target, for the package.
set(FP_DEB_ARCHITECTURE arm64)
set(CMAKE_C_COMPILER ${FP_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FP_TARGET_TRIPLE}-g++)

# Libraries, headers and CMake packages only from the target root, so that
# none of the build machine's (x86-64) is ever picked up; programs run during
# the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH ${FP_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FP_QEMU_AARCH64 qemu-aarch64)
if(FP_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FP_QEMU_AARCH64} -L ${FP_TARGET_ROOT})
endif()
