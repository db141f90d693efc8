# Linux on another machine with Debian's cross compiler for
# VOVIDI_LINUX_TRIPLE, against its libraries under /usr/<triple>. Programs
# of the build run under qemu-user with that folder as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VOVIDI_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VOVIDI_LINUX_TRIPLE}-g++)
set(CMAKE_OBJDUMP ${VOVIDI_LINUX_TRIPLE}-objdump)
set(CMAKE_STRIP ${VOVIDI_LINUX_TRIPLE}-strip)
set(CMAKE_FIND_ROOT_PATH /usr/${VOVIDI_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VOVIDI_QEMU} -L /usr/${VOVIDI_LINUX_TRIPLE})
