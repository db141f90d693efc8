# What runs on any Linux system with glibc 2.17 or later (what manylinux2014
# allows), whatever glibc this machine builds against: the C++ runtime
# linked in and hidden, and the C library's newer entry points sent to
# their old versions (platform/linux/glibc_2_17.c says how). Debian has no older
# C library to build against, and a link-time redirect also reaches the
# static C++ runtime and the start files, which a header included into our
# sources alone would not.
#   vovidi_glibc_2_17(TARGET...) for each shipped program and library.
set(VOVIDI_GLIBC_2_17_WRAPPED
  __libc_start_main
  pthread_create pthread_join pthread_detach pthread_once pthread_key_create
  __pthread_key_create pthread_key_delete pthread_getspecific
  pthread_setspecific pthread_mutex_trylock pthread_rwlock_rdlock
  pthread_rwlock_wrlock pthread_rwlock_unlock pthread_sigmask
  pthread_condattr_setclock
  dlopen dlsym dlclose dlerror dladdr dlinfo
  stat lstat fstat stat64 lstat64 fstat64 fstatat fstatat64 fcntl64
  __libc_single_threaded getentropy arc4random _dl_find_object pow)

add_library(vovidi_glibc_2_17 OBJECT ${CMAKE_SOURCE_DIR}/platform/linux/glibc_2_17.c)
set_target_properties(vovidi_glibc_2_17 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# One section a function, so that the link keeps only the ones called.
target_compile_options(vovidi_glibc_2_17 PRIVATE -ffunction-sections
                       -fdata-sections)

function(vovidi_glibc_2_17)
  list(TRANSFORM VOVIDI_GLIBC_2_17_WRAPPED PREPEND -Wl,--wrap= OUTPUT_VARIABLE wraps)
  foreach(target IN LISTS ARGN)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vovidi_glibc_2_17>)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
      -Wl,--gc-sections -Wl,--exclude-libs,ALL ${wraps}
      # Where a system older than 2.34 has the threads and loader functions.
      -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -l:libdl.so.2
      -Wl,--pop-state)
  endforeach()
endfunction()
