// What the library as a whole asks of a POSIX system: one exported call at a
// time, and its port released when the library is unloaded.
#include <pthread.h>

#include "host/platform.h"

namespace vovidi::platform {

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
