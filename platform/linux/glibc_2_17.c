/* The few C library entry points that glibc 2.18 and later added or
 * versioned anew, as a glibc 2.17 system has them. cmake/glibc-2.17.cmake
 * links every shipped program and the library with -Wl,--wrap=NAME for each
 * NAME below, which sends all calls to NAME, ours and those in the static
 * C++ runtime and the start files alike, to __wrap_NAME here. Each one calls
 * the oldest version of the function (bound by .symver, which glibc keeps
 * for old programs), or does the job itself where 2.17 had nothing.
 *
 * The functions that 2.34 moved into libc from libpthread and libdl keep
 * their old versions there; the link names libpthread.so.0 and libdl.so.2,
 * where an older system looks them up. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The first version of each architecture's glibc, and the version number
 * that the old stat family takes for the layout of struct stat. */
#if defined(__x86_64__)
#define OLD "GLIBC_2.2.5"
#define OLD_DLINFO "GLIBC_2.3.3"
#define OLD_CONDATTR_SETCLOCK "GLIBC_2.3.3"
#define OLD_FXSTATAT "GLIBC_2.4"
#define STAT_VERSION 1
#elif defined(__aarch64__)
#define OLD "GLIBC_2.17"
#define STAT_VERSION 0
#elif defined(__arm__)
#define OLD "GLIBC_2.4"
#define STAT_VERSION 3
#endif
#ifndef OLD_DLINFO
#define OLD_DLINFO OLD
#define OLD_CONDATTR_SETCLOCK OLD
#define OLD_FXSTATAT OLD
#endif
#ifndef OLD
#error "no glibc 2.17 baseline known for this machine"
#endif

#define OLD_VERSION_OF(local, name) AT_VERSION(local, name, OLD)
#define AT_VERSION(local, name, version)                                       \
  __asm__(".symver " #local "," #name "@" version)

/* Start-up. 2.34 runs the program's constructors itself and its start
 * files pass no function for it; the old entry point runs the one it is
 * given, so it is given one that runs them. */
typedef void (*init_function)(int, char **, char **);
extern init_function __preinit_array_start[] __attribute__((weak));
extern init_function __preinit_array_end[] __attribute__((weak));
extern init_function __init_array_start[] __attribute__((weak));
extern init_function __init_array_end[] __attribute__((weak));

static void run_constructors(int argc, char **argv, char **envp) {
  for (init_function *f = __preinit_array_start; f < __preinit_array_end; ++f)
    (*f)(argc, argv, envp);
  for (init_function *f = __init_array_start; f < __init_array_end; ++f)
    (*f)(argc, argv, envp);
}

typedef int (*main_function)(int, char **, char **);
int old_libc_start_main(main_function, int, char **, init_function,
                        void (*)(void), void (*)(void), void *);
OLD_VERSION_OF(old_libc_start_main, __libc_start_main);
int __wrap___libc_start_main(main_function main, int argc, char **argv,
                             init_function init, void (*fini)(void),
                             void (*rtld_fini)(void), void *stack_end) {
  (void)init;
  (void)fini; /* the destructors run from the dynamic loader, as ever */
  return old_libc_start_main(main, argc, argv, run_constructors, NULL,
                             rtld_fini, stack_end);
}

/* Threads (libpthread.so.0 before 2.34). */
#define FORWARD(type, name, params, args)                                      \
  type old_##name params;                                                      \
  OLD_VERSION_OF(old_##name, name);                                            \
  type __wrap_##name params { return old_##name args; }

FORWARD(int, pthread_create,
        (pthread_t * thread, const pthread_attr_t *attr, void *(*start)(void *),
         void *arg),
        (thread, attr, start, arg))
FORWARD(int, pthread_join, (pthread_t thread, void **result), (thread, result))
FORWARD(int, pthread_detach, (pthread_t thread), (thread))
FORWARD(int, pthread_once, (pthread_once_t * once, void (*run)(void)),
        (once, run))
FORWARD(int, pthread_key_create, (pthread_key_t * key, void (*destroy)(void *)),
        (key, destroy))
FORWARD(int, __pthread_key_create,
        (pthread_key_t * key, void (*destroy)(void *)), (key, destroy))
FORWARD(int, pthread_key_delete, (pthread_key_t key), (key))
FORWARD(void *, pthread_getspecific, (pthread_key_t key), (key))
FORWARD(int, pthread_setspecific, (pthread_key_t key, const void *value),
        (key, value))
FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex))
FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * lock), (lock))
FORWARD(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old),
        (how, set, old))
/* Younger than the first version on x86-64 (2.3.3), as old as it elsewhere. */
int old_pthread_condattr_setclock(pthread_condattr_t *attributes,
                                  clockid_t clock);
AT_VERSION(old_pthread_condattr_setclock, pthread_condattr_setclock,
           OLD_CONDATTR_SETCLOCK);
int __wrap_pthread_condattr_setclock(pthread_condattr_t *attributes,
                                     clockid_t clock) {
  return old_pthread_condattr_setclock(attributes, clock);
}

/* Arithmetic. 2.29 gave pow a new version (the same function without its
 * old error handling wrapper); the old one is still there for old
 * programs. */
FORWARD(double, pow, (double x, double y), (x, y))

/* Loading libraries (libdl.so.2 before 2.34). */
FORWARD(void *, dlopen, (const char *file, int mode), (file, mode))
FORWARD(void *, dlsym, (void *handle, const char *name), (handle, name))
FORWARD(int, dlclose, (void *handle), (handle))
FORWARD(char *, dlerror, (void), ())
FORWARD(int, dladdr, (const void *address, Dl_info *info), (address, info))
int old_dlinfo(void *handle, int request, void *arg);
AT_VERSION(old_dlinfo, dlinfo, OLD_DLINFO);
int __wrap_dlinfo(void *handle, int request, void *arg) {
  return old_dlinfo(handle, request, arg);
}

/* The stat family: functions of their own since 2.33, before that calls
 * of __xstat and its kin with the layout's version number. */
#define FORWARD_STAT(name, old, params, args)                                  \
  int old_##old params;                                                        \
  OLD_VERSION_OF(old_##old, old);                                              \
  int __wrap_##name PARAMS_OF_##name { return old_##old args; }

#define PARAMS_OF_stat (const char *path, struct stat *buf)
#define PARAMS_OF_lstat (const char *path, struct stat *buf)
#define PARAMS_OF_fstat (int fd, struct stat *buf)
#define PARAMS_OF_stat64 (const char *path, struct stat64 *buf)
#define PARAMS_OF_lstat64 (const char *path, struct stat64 *buf)
#define PARAMS_OF_fstat64 (int fd, struct stat64 *buf)
FORWARD_STAT(stat, __xstat, (int v, const char *p, struct stat *b),
             (STAT_VERSION, path, buf))
FORWARD_STAT(lstat, __lxstat, (int v, const char *p, struct stat *b),
             (STAT_VERSION, path, buf))
FORWARD_STAT(fstat, __fxstat, (int v, int f, struct stat *b),
             (STAT_VERSION, fd, buf))
FORWARD_STAT(stat64, __xstat64, (int v, const char *p, struct stat64 *b),
             (STAT_VERSION, path, buf))
FORWARD_STAT(lstat64, __lxstat64, (int v, const char *p, struct stat64 *b),
             (STAT_VERSION, path, buf))
FORWARD_STAT(fstat64, __fxstat64, (int v, int f, struct stat64 *b),
             (STAT_VERSION, fd, buf))

int old_fxstatat(int v, int dir, const char *path, struct stat *buf, int flags);
AT_VERSION(old_fxstatat, __fxstatat, OLD_FXSTATAT);
int __wrap_fstatat(int dir, const char *path, struct stat *buf, int flags) {
  return old_fxstatat(STAT_VERSION, dir, path, buf, flags);
}
int old_fxstatat64(int v, int dir, const char *path, struct stat64 *buf,
                   int flags);
AT_VERSION(old_fxstatat64, __fxstatat64, OLD_FXSTATAT);
int __wrap_fstatat64(int dir, const char *path, struct stat64 *buf, int flags) {
  return old_fxstatat64(STAT_VERSION, dir, path, buf, flags);
}

/* fcntl64 (2.28): every command's argument fits in a pointer or is none. */
int old_fcntl(int fd, int command, ...);
OLD_VERSION_OF(old_fcntl, fcntl);
int __wrap_fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);
  return old_fcntl(fd, command, argument);
}

/* Since 2.32 the C++ runtime skips atomic reference counts while a program
 * has one thread; without the flag it always counts atomically. */
char __wrap___libc_single_threaded = 0;

/* Random bytes for std::random_device (getentropy 2.25, arc4random 2.36):
 * the kernel's getrandom, or /dev/urandom where the kernel has none. */
static int fill_randomly(void *buffer, size_t length) {
  unsigned char *next = buffer;
  while (length > 0) {
    long got = syscall(SYS_getrandom, next, length, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == ENOSYS) {
      int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return -1;
      while (length > 0) {
        ssize_t read_now = read(fd, next, length);
        if (read_now < 0 && errno == EINTR)
          continue;
        if (read_now <= 0) {
          close(fd);
          return -1;
        }
        next += read_now;
        length -= (size_t)read_now;
      }
      close(fd);
      return 0;
    }
    if (got <= 0)
      return -1;
    next += got;
    length -= (size_t)got;
  }
  return 0;
}

int __wrap_getentropy(void *buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  return fill_randomly(buffer, length);
}

uint32_t __wrap_arc4random(void) {
  uint32_t value;
  if (fill_randomly(&value, sizeof value) != 0)
    abort(); /* arc4random has no way to fail */
  return value;
}

/* _dl_find_object (2.35), which the unwinder asks where a code address's
 * unwind tables lie: the same answer from dl_iterate_phdr, as the unwinder
 * found it before. It reads only l_addr of the link map. */
struct found_object {
  uintptr_t address;
  struct dl_find_object *result;
  int found;
};

static __thread struct link_map found_map;

static int look_in(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct found_object *search = data;
  uintptr_t start = UINTPTR_MAX, end = 0;
  const ElfW(Phdr) *tables = NULL;
  int holds = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    uintptr_t first = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      uintptr_t last = first + segment->p_memsz;
      start = first < start ? first : start;
      end = last > end ? last : end;
      holds |= search->address >= first && search->address < last;
    } else if (segment->p_type == DLFO_EH_SEGMENT_TYPE) {
      tables = segment;
    }
  }
  if (!holds)
    return 0;
  found_map.l_addr = info->dlpi_addr;
  struct dl_find_object *result = search->result;
  result->dlfo_flags = 0;
  result->dlfo_map_start = (void *)start;
  result->dlfo_map_end = (void *)end;
  result->dlfo_link_map = &found_map;
  result->dlfo_eh_frame =
      tables ? (void *)(info->dlpi_addr + tables->p_vaddr) : NULL;
#if DLFO_STRUCT_HAS_EH_DBASE
  result->dlfo_eh_dbase = NULL;
#endif
#if DLFO_STRUCT_HAS_EH_COUNT
  result->dlfo_eh_count = tables ? (int)(tables->p_memsz / 8) : 0;
#endif
  search->found = 1;
  return 1;
}

int __wrap__dl_find_object(void *address, struct dl_find_object *result) {
  struct found_object search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(look_in, &search);
  return search.found ? 0 : -1;
}
