/* A host program as a user writes one against a release package: it
 * includes VOVIDI01.h and links the package's import library (or, on Linux,
 * the installed library), asks the instrument for its identity and a
 * reading, and prints the identity line.
 *
 *   link_check PORT
 *
 * It calls nothing from a C runtime, so that it links in MSVC mode without
 * MSVC's headers and libraries: the few kernel32 functions it needs are
 * declared here, and with VOVIDI_NO_CRT it has its own entry point. */
#include "VOVIDI01.h"

#if defined(_WIN32)
#define SYSTEM_CALL __stdcall
typedef void *Handle;
__declspec(dllimport) Handle SYSTEM_CALL GetStdHandle(uint32_t which);
__declspec(dllimport) int SYSTEM_CALL
    WriteFile(Handle file, const void *data, uint32_t size, uint32_t *written,
              void *overlapped);
__declspec(dllimport) char *SYSTEM_CALL GetCommandLineA(void);
__declspec(dllimport) void SYSTEM_CALL ExitProcess(uint32_t status);

static void writeOut(const char *text, int32_t length) {
  uint32_t written = 0;
  WriteFile(GetStdHandle((uint32_t)-11), text, (uint32_t)length, &written, 0);
}

/* The last word of the command line: the port name. */
static const char *portArgument(void) {
  const char *line = GetCommandLineA();
  const char *word = line;
  for (const char *p = line; *p != '\0'; ++p) {
    if (*p == ' ' && p[1] != ' ' && p[1] != '\0') {
      word = p + 1;
    }
  }
  return word;
}
#else
#include <unistd.h>
static void writeOut(const char *text, int32_t length) {
  ssize_t ignored = write(1, text, (size_t)length);
  (void)ignored;
}
static const char *portName;
static const char *portArgument(void) { return portName; }
#endif

static int32_t length(const char *text) {
  int32_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

static void say(const char *text) {
  writeOut(text, length(text));
  writeOut("\n", 1);
}

static int run(void) {
  char reply[80];
  double volts = 0.0;
  int32_t count = 0;
  char first = '\0';

  SerOpen(portArgument(), "x");
  if (SerOK() != 1) {
    say("open failed");
    return 1;
  }
  SerPut("*IDN?");
  SerGetChar(&first, &count);
  SerGet(reply, (int32_t)sizeof reply);
  if (SerOK() != 1 || count != 1) {
    say("no identity");
    return 1;
  }
  writeOut(&first, 1);
  say(reply);
  SerPut("MEAS:VOLT?");
  SerGetNum(&volts);
  if (SerOK() != 1 || !(volts > 1.0 && volts < 1.5)) {
    say("no reading near 1.234 V");
    return 1;
  }
  say("reading in range");
  SerClose();
  return SerOK() == 1 ? 0 : 1;
}

#if defined(VOVIDI_NO_CRT)
/* The MSVC compiler marks every object that uses floating point with a
 * reference to this symbol, which its C runtime would define. */
int _fltused = 0;
void SYSTEM_CALL start(void) { ExitProcess((uint32_t)run()); }
#elif defined(_WIN32)
int main(void) { return run(); }
#else
int main(int argc, char **argv) {
  if (argc != 2) {
    say("usage: link_check PORT");
    return 2;
  }
  portName = argv[1];
  return run();
}
#endif
