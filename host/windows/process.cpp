// What the library asks of a Windows process: the message box, the calendar
// clock, one exported call at a time, and its port released when the DLL is
// freed.
#include "host/process.h"
#include "host/windows/device.h"

namespace vovidi::windows {

namespace {
// Set up at process attach, before any thread can call in.
CRITICAL_SECTION callLock;
} // namespace

// Without the C runtime's time zone work, which under Wine costs several
// microseconds a call.
std::int64_t calendarMilliseconds() {
  constexpr std::uint64_t kTicksPerMillisecond = 10'000;
  constexpr std::uint64_t kMillisecondsFrom1601To1970 = 11'644'473'600'000;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerMillisecond -
                                   kMillisecondsFrom1601To1970);
}

} // namespace vovidi::windows

namespace vovidi::platform {

std::int64_t calendarSeconds() {
  return windows::calendarMilliseconds() / 1000;
}

void sleepTowards(std::int64_t deadline) {
  Sleep(windows::sleepMs(windows::millisecondsUntil(deadline)));
}

void showMessage(const char *text, const char *caption) {
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
}

void beginCall() { EnterCriticalSection(&windows::callLock); }

void endCall() { LeaveCriticalSection(&windows::callLock); }

bool tryBeginCall() { return TryEnterCriticalSection(&windows::callLock) != 0; }

} // namespace vovidi::platform

// FreeLibrary (LabVIEW closing its last VI, a host unloading the DLL) with a
// port open releases it, so that the device can be opened again; the loader
// allows no more than closing a handle here, and no waiting. When the
// process ends (reserved non-null) the system releases the handle itself,
// and the other threads are gone, perhaps in the middle of a call, so
// nothing is touched then.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&vovidi::windows::callLock);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr &&
             vovidi::platform::tryBeginCall()) {
    vovidi::releasePortAtUnload();
    vovidi::platform::endCall();
    DeleteCriticalSection(&vovidi::windows::callLock);
  }
  return TRUE;
}
