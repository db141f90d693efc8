// What the library asks of a Linux process: a box written as a line on
// standard error, as the system has no box to show, in every box policy; the
// calendar clock; one exported call at a time; and its port released when the
// library is unloaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <pthread.h>

#include "host/box_line.h"
#include "host/process.h"
#include "host/simulated_instrument.h"

namespace vovidi::platform {

// One call, so that the line reaches standard error in one piece.
void tellWithoutBox(const std::string &line) {
  const std::string whole = line + '\n';
  (void)std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

void showMessage(const char *text, const char *caption) {
  tellWithoutBox(boxLine(text, caption));
}

// The line waits for no OK, so there is nothing to close.
void showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t) {
  showMessage(text, caption);
}

std::optional<std::string> boxesSetting() {
  const char *value = std::getenv("VOVIDI01_BOXES");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The clock the wait's timer and the trace read: time() reads a coarser
// copy of it (glibc's, one tick behind), which puts a call made in the first
// milliseconds of a second in the one before, so that its wait ended a
// second early, and then spun until the copy caught up with the timer.
std::int64_t calendarSeconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

// An absolute sleep on the calendar clock follows a clock that is set.
void sleepTowards(std::int64_t deadline) {
  const timespec until{static_cast<time_t>(deadline), 0};
  (void)clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr);
}

std::int64_t steadyNanoseconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// On the calendar clock, so that the sleep ends at the deadline as a wait
// on a serial port does.
void sleepAtMost(std::int64_t nanoseconds, std::int64_t deadline) {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t from =
      static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const std::int64_t until =
      std::min(from + nanoseconds, deadline * 1000000000);
  if (until <= from) {
    return;
  }
  const timespec end{static_cast<time_t>(until / 1000000000),
                     static_cast<long>(until % 1000000000)};
  (void)clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &end, nullptr);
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
