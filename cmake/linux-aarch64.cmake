# 64-bit ARM Linux (arm64: Raspberry Pi OS 64-bit, most ARM boards) with
# Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VOVIDI_LINUX_TRIPLE aarch64-linux-gnu)
set(VOVIDI_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
