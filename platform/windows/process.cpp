// What the library asks of a Windows process: the message box and the one
// that closes itself, the box's line where none is shown, one exported call
// at a time, and its port released when the DLL is freed.
#include "platform/process.h"
#include "platform/windows/device.h"

namespace vovidi::windows_platform {

namespace {
// Set up at process attach, before any thread can call in.
CRITICAL_SECTION callLock;

// A box shown with a time to close it by, and the window it got. Boxes are
// shown with the turn taken, so only the thread that has it reaches this;
// a box shown from within a box (a host that calls again from a message it
// handles there) is the innermost one until it is gone, and the boxes
// around it are found again by their windows, whose timers any box's
// message loop runs.
struct ClosingBox {
  enum class Stage {
    Asked,         // MessageBoxA called, no window of it yet
    Made,          // its window exists, not yet active
    Appearing,     // active, not yet on the screen
    Shown,         // on the screen: its time runs
    NeverAppeared, // closed unseen after kBoxAppearsWithinMs
  };
  UINT milliseconds;
  ClosingBox *outer;
  HWND window = nullptr;
  Stage stage = Stage::Asked;
};
ClosingBox *closingBox = nullptr;

constexpr UINT_PTR kCloseTimer = 1;
constexpr UINT_PTR kShownTimer = 2;
constexpr UINT_PTR kAppearTimer = 3;

ClosingBox *closingBoxOf(HWND window) {
  for (ClosingBox *box = closingBox; box != nullptr; box = box->outer) {
    if (box->window == window) {
      return box;
    }
  }
  return nullptr;
}

bool isDialogOfThisThread(HWND window) {
  char className[16] = {};
  (void)GetClassNameA(window, className, sizeof className);
  return lstrcmpA(className, "#32770") == 0 &&
         GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

void pressOk(HWND window) {
  (void)PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The timers below run in the box's own message loop, on the box's thread,
// and belong to the box's window, so a box the user dismisses first takes
// them along.
void CALLBACK closeBox(HWND window, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(window, timer);
  pressOk(window);
}

// A timer's message comes only when the loop has nothing else to do, its
// window's painting included: the first one after the box became active
// finds it on the screen. Activation itself comes before the window is
// visible, and on a slow system (a fresh Wine desktop) long before.
void CALLBACK onBoxShown(HWND window, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(window, timer);
  ClosingBox *const box = closingBoxOf(window);
  if (box == nullptr || box->stage != ClosingBox::Stage::Appearing) {
    return;
  }
  box->stage = ClosingBox::Stage::Shown;
  (void)KillTimer(window, kAppearTimer);
  (void)SetTimer(window, kCloseTimer, box->milliseconds, closeBox);
}

void CALLBACK onBoxNeverAppeared(HWND window, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(window, timer);
  ClosingBox *const box = closingBoxOf(window);
  if (box != nullptr && box->stage != ClosingBox::Stage::Shown) {
    box->stage = ClosingBox::Stage::NeverAppeared;
    pressOk(window);
  }
}

LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  const HWND window = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND && closingBox != nullptr &&
      closingBox->window == nullptr && isDialogOfThisThread(window)) {
    closingBox->window = window;
    closingBox->stage = ClosingBox::Stage::Made;
    (void)SetTimer(window, kAppearTimer, platform::kBoxAppearsWithinMs,
                   onBoxNeverAppeared);
  } else if (code == HCBT_ACTIVATE && closingBox != nullptr &&
             closingBox->window == window &&
             closingBox->stage == ClosingBox::Stage::Made) {
    closingBox->stage = ClosingBox::Stage::Appearing;
    (void)SetTimer(window, kShownTimer, USER_TIMER_MINIMUM, onBoxShown);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
} // namespace

} // namespace vovidi::windows_platform

namespace vovidi::platform {

// MessageBoxA fails with 0 as documented, and under Wine with -1, the
// failure of the dialog it makes.
bool showMessage(const char *text, const char *caption) {
  return MessageBoxA(nullptr, text, caption, MB_OK) > 0;
}

// A hook of this thread alone sees the box made and shown, and a timer of
// the box's window closes it: the box stays the system's own, and nothing
// but its own message loop runs. (MessageBoxTimeout is undocumented, and
// the Wine the tests run under has no such export.) Without the hook the
// box waits for its OK, as one that is shown.
bool showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds) {
  using Stage = windows_platform::ClosingBox::Stage;
  windows_platform::ClosingBox box{static_cast<UINT>(seconds * 1000),
                                   windows_platform::closingBox};
  windows_platform::closingBox = &box;
  const HHOOK hook = SetWindowsHookExA(WH_CBT, windows_platform::onWindowEvent,
                                       nullptr, GetCurrentThreadId());
  const int pressed = MessageBoxA(nullptr, text, caption, MB_OK);
  if (hook != nullptr) {
    (void)UnhookWindowsHookEx(hook);
  }
  windows_platform::closingBox = box.outer;
  return pressed > 0 && (hook == nullptr || box.stage == Stage::Appearing ||
                         box.stage == Stage::Shown);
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

void beginCall() { EnterCriticalSection(&windows_platform::callLock); }

void endCall() { LeaveCriticalSection(&windows_platform::callLock); }

bool tryBeginCall() {
  return TryEnterCriticalSection(&windows_platform::callLock) != 0;
}

Lock::Lock() : native_(new CRITICAL_SECTION) {
  InitializeCriticalSection(static_cast<CRITICAL_SECTION *>(native_));
}

Lock::~Lock() {
  DeleteCriticalSection(static_cast<CRITICAL_SECTION *>(native_));
  delete static_cast<CRITICAL_SECTION *>(native_);
}

void Lock::take() {
  EnterCriticalSection(static_cast<CRITICAL_SECTION *>(native_));
}

void Lock::giveBack() {
  LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(native_));
}

bool Lock::tryTake() {
  return TryEnterCriticalSection(static_cast<CRITICAL_SECTION *>(native_)) != 0;
}

} // namespace vovidi::platform

// FreeLibrary (LabVIEW closing its last VI, a host unloading the DLL) with a
// port open releases it, so that the device can be opened again; the loader
// allows no more than closing a handle here, and no waiting. When the
// process ends (reserved non-null) the system releases the handle itself,
// and the other threads are gone, perhaps in the middle of a call, so
// nothing is touched then.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&vovidi::windows_platform::callLock);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr &&
             vovidi::platform::tryBeginCall()) {
    vovidi::releasePortAtUnload();
    vovidi::platform::endCall();
    DeleteCriticalSection(&vovidi::windows_platform::callLock);
  }
  return TRUE;
}
