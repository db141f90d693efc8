// What the library as a whole asks of Windows: one exported call at a time,
// and its port released when the DLL is freed.
#include <windows.h>

#include "host/platform.h"

namespace vovidi::platform {

namespace {
// Set up at process attach, before any thread can call in.
CRITICAL_SECTION callLock;
} // namespace

void beginCall() { EnterCriticalSection(&callLock); }

void endCall() { LeaveCriticalSection(&callLock); }

bool tryBeginCall() { return TryEnterCriticalSection(&callLock) != 0; }

} // namespace vovidi::platform

// FreeLibrary (LabVIEW closing its last VI, a host unloading the DLL) with a
// port open releases it, so that the device can be opened again; the loader
// allows no more than closing a handle here, and no waiting. When the
// process ends (reserved non-null) the system releases the handle itself,
// and the other threads are gone, perhaps in the middle of a call, so
// nothing is touched then.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  namespace platform = vovidi::platform;
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&platform::callLock);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr &&
             platform::tryBeginCall()) {
    vovidi::releasePortAtUnload();
    platform::endCall();
    DeleteCriticalSection(&platform::callLock);
  }
  return TRUE;
}
