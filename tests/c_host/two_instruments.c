/* A C host of the handle interface as a user writes one that loads the
 * library at run time: the library loaded by name (LoadLibraryA, dlopen),
 * each function found by its plain name (GetProcAddress, dlsym), and a
 * bench of two instruments open at once: the supply sets a voltage, the
 * meter reads one, each reply checked to come from its own instrument. Then
 * opens that fail with their reasons, a closed handle, and a 60-second wait
 * on the meter that a second thread cancels.
 *
 *   two_instruments SUPPLY METER VERSION
 *
 * SUPPLY is examples/power-supply.yaml behind a port, METER
 * examples/multimeter.yaml behind a serial port, VERSION the library's.
 * Prints a line for each check and exits 1 when any failed. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#include "VOVIDI01_instruments.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#endif

/* Each function typed from its declaration in the header, which this
 * program does not link against. */
static struct {
  __typeof__(VdiOpen) *Open;
  __typeof__(VdiClose) *Close;
  __typeof__(VdiPut) *Put;
  __typeof__(VdiGetChar) *GetChar;
  __typeof__(VdiGetLine) *GetLine;
  __typeof__(VdiGetNum) *GetNum;
  __typeof__(VdiRead) *Read;
  __typeof__(VdiReadBlock) *ReadBlock;
  __typeof__(VdiStatus) *Status;
  __typeof__(VdiReason) *Reason;
  __typeof__(VdiSetWait) *SetWait;
  __typeof__(VdiCancel) *Cancel;
  __typeof__(VdiVersion) *Version;
} vdi;

static int failures;

static void check(const char *what, int ok) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) {
    ++failures;
  }
}

static int same(const char *what, const char *got, const char *expected) {
  if (strcmp(got, expected) == 0) {
    return 1;
  }
  printf("  %s: got \"%s\", expected \"%s\"\n", what, got, expected);
  return 0;
}

/* What the system's look-up gives, before it is typed: a function type
 * that converts to any other without a warning. */
typedef void (*AnyFunction)(void);

#if defined(_WIN32)
static HMODULE library;
static int loadLibrary(void) {
  library = LoadLibraryA("VOVIDI01.dll");
  return library != NULL;
}
static AnyFunction lookUp(const char *name) {
  return (AnyFunction)GetProcAddress(library, name);
}
#else
static void *library;
static int loadLibrary(void) {
  library = dlopen("libVOVIDI01.so.1", RTLD_NOW);
  return library != NULL;
}
/* POSIX makes an object pointer from dlsym hold a function's address; ISO C
 * has no conversion between the two, so the bytes are copied. */
static AnyFunction lookUp(const char *name) {
  void *address = dlsym(library, name);
  AnyFunction function;
  memcpy(&function, &address, sizeof function);
  return function;
}
#endif

/* Each function found by its plain name, or named as missing. */
static int found(const char *name, int present) {
  if (!present) {
    printf("  no function %s\n", name);
  }
  return present;
}
#define FIND(field)                                                            \
  found("Vdi" #field,                                                          \
        (vdi.field = (__typeof__(vdi.field))lookUp("Vdi" #field)) != NULL)

static int findFunctions(void) {
  return FIND(Open) & FIND(Close) & FIND(Put) & FIND(GetChar) & FIND(GetLine) &
         FIND(GetNum) & FIND(Read) & FIND(ReadBlock) & FIND(Status) &
         FIND(Reason) & FIND(SetWait) & FIND(Cancel) & FIND(Version);
}

/* Why the instrument's last call failed, or this thread's last open. */
static const char *reasonOf(int32_t instrument) {
  static char reason[512];
  vdi.Reason(instrument, reason, (int32_t)sizeof reason);
  return reason;
}

/* Sends command and receives the reply line; "" when either failed. */
static const char *query(int32_t instrument, const char *command) {
  static char reply[256];
  int32_t length = -1;
  reply[0] = '\0';
  if (vdi.Put(instrument, command) != 1 ||
      vdi.GetLine(instrument, reply, (int32_t)sizeof reply, &length) != 1 ||
      length != (int32_t)strlen(reply)) {
    printf("  %s: %s\n", command, reasonOf(instrument));
    return "";
  }
  return reply;
}

static void checkVersion(const char *expected) {
  char version[32];
  const int32_t needed = vdi.Version(version, (int32_t)sizeof version);
  check("VdiVersion gives the library's version",
        same("version", version, expected) &&
            needed == (int32_t)strlen(expected) + 1);
}

/* Replies are read in the other order than the commands went, so that a
 * reply read from the wrong instrument shows. */
static void checkBench(int32_t supply, int32_t meter) {
  char identity[256];
  int32_t length = 0;
  check("both are asked before either answers",
        vdi.Put(supply, "*IDN?") == 1 && vdi.Put(meter, "*IDN?") == 1);
  check(
      "the meter's identity comes from the meter",
      vdi.GetLine(meter, identity, (int32_t)sizeof identity, &length) == 1 &&
          same("meter", identity, "VOVIDI,Example Multimeter DMM-1,0001,1.0"));
  check("the supply's identity comes from the supply",
        vdi.GetLine(supply, identity, (int32_t)sizeof identity, &length) == 1 &&
            same("supply", identity,
                 "VOVIDI,Example Power Supply PSU-1,0001,1.0"));

  double volts = 0.0;
  check("the supply sets 12.5 V",
        vdi.Put(supply, "VOLTage 12.5") == 1 && vdi.Status(supply) == 1);
  check("the meter reads a voltage", vdi.Put(meter, "MEASure:VOLTage?") == 1 &&
                                         vdi.GetNum(meter, &volts) == 1 &&
                                         volts > 1.0 && volts < 1.5);
  printf("  the meter reads %.4f V\n", volts);
  check("the supply holds what it was set to",
        same("VOLTage?", query(supply, "VOLTage?"), "12.500"));
  check("each instrument's status is its own",
        vdi.Status(supply) == 1 && vdi.Status(meter) == 1 &&
            same("reason", reasonOf(meter), ""));
}

static void checkFailedOpens(const char *meterPort) {
  char alreadyOpen[512];
  snprintf(alreadyOpen, sizeof alreadyOpen,
           "cannot open %s: already open in this process", meterPort);
  const struct {
    const char *port;
    const char *mode;
    const char *reason;
  } cases[] = {
      {meterPort, "x", alreadyOpen},
      {"sim:", "x baud=12", "mode: bad value '12' for baud (50 to 4000000)"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char what[600];
    snprintf(what, sizeof what, "opening %s with \"%s\" fails with its reason",
             cases[i].port, cases[i].mode);
    const int32_t handle = vdi.Open(cases[i].port, cases[i].mode);
    check(what, handle == 0 && same("reason", reasonOf(0), cases[i].reason));
  }
  /* The size it needs, also into a buffer too small for it. */
  char small[8];
  const int32_t needed = vdi.Reason(0, small, (int32_t)sizeof small);
  check("VdiReason cuts the reason to the buffer and gives the size it needs",
        needed == (int32_t)strlen(cases[1].reason) + 1 &&
            same("cut", small, "mode: b") && vdi.Reason(0, NULL, 0) == needed);
}

static atomic_int waitEnded;

static void pause10ms(void) {
#if defined(_WIN32)
  Sleep(10);
#else
  const struct timespec tenMs = {0, 10 * 1000 * 1000};
  nanosleep(&tenMs, NULL);
#endif
}

/* A cancel that finds no wait under way is forgotten, and this thread
 * cannot see when the wait begins: it cancels until the wait has ended,
 * for at most the 60 seconds the wait would last by itself. */
static void cancelUntilTheWaitEnds(int32_t instrument) {
  for (int tries = 0; tries < 6000 && !atomic_load(&waitEnded); ++tries) {
    vdi.Cancel(instrument);
    pause10ms();
  }
}

#if defined(_WIN32)
static DWORD WINAPI canceller(void *instrument) {
  cancelUntilTheWaitEnds(*(int32_t *)instrument);
  return 0;
}
#else
static void *canceller(void *instrument) {
  cancelUntilTheWaitEnds(*(int32_t *)instrument);
  return NULL;
}
#endif

static void checkCancel(int32_t meter) {
  char line[64] = "unchanged";
  int32_t length = -1;
  check("the meter waits 60 s for each byte", vdi.SetWait(meter, 60000) == 1);
  atomic_store(&waitEnded, 0);
#if defined(_WIN32)
  HANDLE thread = CreateThread(NULL, 0, canceller, &meter, 0, NULL);
  check("a second thread starts", thread != NULL);
#else
  pthread_t thread;
  check("a second thread starts",
        pthread_create(&thread, NULL, canceller, &meter) == 0);
#endif
  /* Nothing was asked: only a cancel ends this wait before a minute. */
  const int32_t got = vdi.GetLine(meter, line, (int32_t)sizeof line, &length);
  atomic_store(&waitEnded, 1);
#if defined(_WIN32)
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_join(thread, NULL);
#endif
  check("a cancel from the second thread ends the wait as \"cancelled\"",
        got == 0 && length == 0 && line[0] == '\0' &&
            same("reason", reasonOf(meter), "cancelled") &&
            vdi.Status(meter) == 0);
  check("the meter answers again after the cancel",
        same("*IDN?", query(meter, "*IDN?"),
             "VOVIDI,Example Multimeter DMM-1,0001,1.0") &&
            vdi.Status(meter) == 1);
}

static void checkClosedHandle(int32_t supply, int32_t meter) {
  check("both close", vdi.Close(supply) == 1 && vdi.Close(meter) == 1);
  check("a closed handle is refused with a reason",
        vdi.Put(supply, "*IDN?") == 0 &&
            same("reason", reasonOf(supply), "no such instrument"));
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: two_instruments SUPPLY METER VERSION\n");
    return 2;
  }
  const char *supplyPort = argv[1];
  const char *meterPort = argv[2];
  setvbuf(stdout, NULL, _IONBF, 0);
  check("the library loads by name", loadLibrary());
  if (failures != 0) {
    return 1;
  }
  check("every function is found by its plain name", findFunctions());
  if (failures != 0) {
    return 1;
  }
  checkVersion(argv[3]);

  const int32_t supply = vdi.Open(supplyPort, "x");
  if (supply == 0) {
    printf("  %s: %s\n", supplyPort, reasonOf(0));
  }
  const int32_t meter = vdi.Open(meterPort, "x");
  if (meter == 0) {
    printf("  %s: %s\n", meterPort, reasonOf(0));
  }
  check("the supply and the meter are open at once, each its own handle",
        supply > 0 && meter > 0 && supply != meter);
  if (failures != 0) {
    return 1;
  }
  checkBench(supply, meter);
  checkFailedOpens(meterPort);
  checkCancel(meter);
  checkClosedHandle(supply, meter);
  if (failures != 0) {
    printf("%d check(s) failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
