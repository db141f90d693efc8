/* Gives a pseudo-terminal, which has no modem lines, the lines a real port
 * would show: TIOCMGET on a terminal answers with DSR and CTS as named in
 * VOVIDI_TEST_LINES ("dsr", "cts", "dsr,cts", or empty for neither). Loaded
 * with LD_PRELOAD into the program under test, so that the library and the
 * program both see a port whose instrument or cable does not drive them.
 * With VOVIDI_TEST_LINE_REQUESTS naming a file, each request to raise or
 * drop DTR or RTS on a terminal is taken, and written to the file as a
 * line ("DTR off", "RTS on"), so that a test sees what the kernel was
 * asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

static int recordLineRequest(unsigned long request, const int *bits) {
  const char *path = getenv("VOVIDI_TEST_LINE_REQUESTS");
  FILE *file = path != NULL ? fopen(path, "a") : NULL;
  if (file == NULL) {
    return -1;
  }
  const char *state = request == TIOCMBIS ? "on" : "off";
  if ((*bits & TIOCM_DTR) != 0) {
    fprintf(file, "DTR %s\n", state);
  }
  if ((*bits & TIOCM_RTS) != 0) {
    fprintf(file, "RTS %s\n", state);
  }
  return fclose(file);
}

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
  if ((request == TIOCMBIS || request == TIOCMBIC) &&
      getenv("VOVIDI_TEST_LINE_REQUESTS") != NULL && isatty(fd)) {
    return recordLineRequest(request, (const int *)argument);
  }
  static IoctlFunction next;
  if (next == NULL) {
    void *symbol = dlsym(RTLD_NEXT, "ioctl");
    memcpy(&next, &symbol, sizeof next);
  }
  return next(fd, request, argument);
}
