// What the library asks of a Windows process: the message box and the one
// that closes itself, the box's line where none is shown, the calendar
// clock, one exported call at a time, and its port released when the DLL is
// freed.
#include <algorithm>

#include "host/process.h"
#include "host/simulated_instrument.h"
#include "host/windows/device.h"
#include "host/windows/environment.h"

namespace vovidi::windows {

namespace {
// Set up at process attach, before any thread can call in.
CRITICAL_SECTION callLock;

// A box shown with a time to close it by, and the window it got. Boxes are
// shown with the turn taken, so only the thread that has it reaches this;
// a box shown from within a box (a host that calls again from a message it
// handles there) is the innermost one until it is gone.
struct ClosingBox {
  UINT milliseconds;
  HWND window;
};
ClosingBox *closingBox = nullptr;

constexpr UINT_PTR kCloseTimer = 1;

bool isDialogOfThisThread(HWND window) {
  char className[16] = {};
  (void)GetClassNameA(window, className, sizeof className);
  return lstrcmpA(className, "#32770") == 0 &&
         GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

// Runs in the box's own message loop, on the box's thread.
void CALLBACK closeBox(HWND window, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(window, timer);
  (void)PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// A box is activated once it is shown with its text in place: from then
// on its time runs. The timer belongs to the box's window, so a box the
// user dismisses first takes it along.
LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && closingBox != nullptr &&
      closingBox->window == nullptr) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (isDialogOfThisThread(window)) {
      closingBox->window = window;
      (void)SetTimer(window, kCloseTimer, closingBox->milliseconds, closeBox);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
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

std::int64_t steadyNanoseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  (void)QueryPerformanceCounter(&count);
  (void)QueryPerformanceFrequency(&frequency);
  const std::int64_t ticks = count.QuadPart;
  const std::int64_t perSecond = frequency.QuadPart;
  return ticks / perSecond * 1000000000 +
         ticks % perSecond * 1000000000 / perSecond;
}

// Whole milliseconds, rounded up so that the byte due has crossed on
// waking; never past the deadline.
void sleepAtMost(std::int64_t nanoseconds, std::int64_t deadline) {
  const std::int64_t ms = (nanoseconds + 999999) / 1000000;
  Sleep(windows::sleepMs(std::min(ms, windows::millisecondsUntil(deadline))));
}

void showMessage(const char *text, const char *caption) {
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
}

// A hook of this thread alone sees the box made, and a timer of the box's
// window closes it: the box stays the system's own, and nothing but its
// own message loop runs. (MessageBoxTimeout is undocumented, and the Wine
// the tests run under has no such export.)
void showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds) {
  windows::ClosingBox box{static_cast<UINT>(seconds * 1000), nullptr};
  windows::ClosingBox *const outer = windows::closingBox;
  windows::closingBox = &box;
  const HHOOK hook = SetWindowsHookExA(WH_CBT, windows::onWindowEvent, nullptr,
                                       GetCurrentThreadId());
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
  if (hook != nullptr) {
    (void)UnhookWindowsHookEx(hook);
  }
  windows::closingBox = outer;
}

// A program with a console (vovidi.exe, python.exe) shows the line there;
// one without (Excel, LabVIEW) has the debug string, which a debugger or
// DebugView shows.
void tellWithoutBox(const std::string &line) {
  OutputDebugStringA(line.c_str());
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError != nullptr && standardError != INVALID_HANDLE_VALUE) {
    const std::string whole = line + '\n';
    DWORD written = 0;
    (void)WriteFile(standardError, whole.data(),
                    static_cast<DWORD>(whole.size()), &written, nullptr);
  }
}

std::optional<std::string> boxesSetting() {
  return windows::environmentVariable("VOVIDI01_BOXES");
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
