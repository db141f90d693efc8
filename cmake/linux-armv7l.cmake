# 32-bit ARM Linux, hard-float (armhf, ARMv7: 32-bit Raspberry Pi OS on a
# Raspberry Pi 2 or later) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VOVIDI_LINUX_TRIPLE arm-linux-gnueabihf)
set(VOVIDI_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
# GCC notes that it passes some C++ types otherwise than GCC 6 did; only
# the C functions cross the library's edge.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
