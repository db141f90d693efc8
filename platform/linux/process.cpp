// What the library asks of a Linux process: a box written as a line on
// standard error, as the system has no box to show, in every box policy; one
// exported call at a time; and its port released when the library is
// unloaded.
#include <cstdio>
#include <string>

#include <pthread.h>

#include "platform/box_line.h"
#include "platform/process.h"

namespace vovidi::platform {

// One call, so that the line reaches standard error in one piece.
void tellWithoutBox(const std::string &line) {
  const std::string whole = line + '\n';
  (void)std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

// The line is the box, and it is told wherever standard error goes.
bool showMessage(const char *text, const char *caption) {
  tellWithoutBox(boxLine(text, caption));
  return true;
}

// The line waits for no OK, so there is nothing to close.
bool showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t) {
  return showMessage(text, caption);
}

namespace {
// Statically initialised and never destroyed, so that it is there for the
// release at unload whatever order the library's destructors run in.
pthread_mutex_t callLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
} // namespace

void beginCall() { (void)pthread_mutex_lock(&callLock); }

void endCall() { (void)pthread_mutex_unlock(&callLock); }

bool tryBeginCall() { return pthread_mutex_trylock(&callLock) == 0; }

// Initialised as the call turn is, with no call into the C library, so that
// the library asks nothing of a glibc newer than the one it was built for.
Lock::Lock()
    : native_(new pthread_mutex_t(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP)) {}

// A mutex initialised so holds nothing of the system's to release.
Lock::~Lock() { delete static_cast<pthread_mutex_t *>(native_); }

void Lock::take() {
  (void)pthread_mutex_lock(static_cast<pthread_mutex_t *>(native_));
}

void Lock::giveBack() {
  (void)pthread_mutex_unlock(static_cast<pthread_mutex_t *>(native_));
}

bool Lock::tryTake() {
  return pthread_mutex_trylock(static_cast<pthread_mutex_t *>(native_)) == 0;
}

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
