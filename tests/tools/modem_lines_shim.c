/* Gives a pseudo-terminal, which has no modem lines, the lines a real port
 * would show: TIOCMGET on a terminal answers with DSR and CTS as named in
 * VOVIDI_TEST_LINES ("dsr", "cts", "dsr,cts", or empty for neither). Loaded
 * with LD_PRELOAD into the program under test, so that the library and the
 * program both see a port whose instrument or cable does not drive them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void *argument = va_arg(arguments, void *);
  va_end(arguments);

  const char *lines = getenv("VOVIDI_TEST_LINES");
  if (request == TIOCMGET && lines != NULL && isatty(fd)) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    bits |= strstr(lines, "dsr") != NULL ? TIOCM_DSR : 0;
    bits |= strstr(lines, "cts") != NULL ? TIOCM_CTS : 0;
    *(int *)argument = bits;
    return 0;
  }
  static IoctlFunction next;
  if (next == NULL) {
    void *symbol = dlsym(RTLD_NEXT, "ioctl");
    memcpy(&next, &symbol, sizeof next);
  }
  return next(fd, request, argument);
}
