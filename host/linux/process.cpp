// What the library asks of a Linux process: a box written as a line on
// standard error, as the system has no box to show; the calendar clock; one
// exported call at a time; and its port released when the library is
// unloaded.
#include <cstdio>
#include <ctime>
#include <string>

#include <pthread.h>

#include "host/box_line.h"
#include "host/process.h"

namespace vovidi::platform {

void showMessage(const char *text, const char *caption) {
  // One call, so that the line reaches standard error in one piece.
  const std::string line = boxLine(text, caption) + '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::int64_t calendarSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// An absolute sleep on the calendar clock follows a clock that is set.
void sleepTowards(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline), 0};
  (void)clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr);
}

namespace {
// Statically initialised and never destroyed, so that it is there for the
// release at unload whatever order the library's destructors run in.
pthread_mutex_t callLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
} // namespace

void beginCall() { (void)pthread_mutex_lock(&callLock); }

void endCall() { (void)pthread_mutex_unlock(&callLock); }

bool tryBeginCall() { return pthread_mutex_trylock(&callLock) == 0; }

} // namespace vovidi::platform

namespace {

// Runs at dlclose (LabVIEW closing its last VI, Python unloading the
// library) and at exit: a port still open is released and its terminal
// settings put back, so that the device can be opened again. A thread still
// inside a call at exit keeps it: the exit must not wait for that call.
[[gnu::destructor]] void releaseAtUnload() {
  if (vovidi::platform::tryBeginCall()) {
    vovidi::releasePortAtUnload();
    vovidi::platform::endCall();
  }
}

} // namespace
