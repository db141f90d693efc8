// Boxes watched instead of dismissed, for a test of boxes that close
// themselves or are never made: how many windows the host's thread made in
// a call, and for each box how long it took to appear and how long it stayed
// on the screen. A box is on the screen once its own message loop, having
// painted it, delivers a timer set as it became active: activation comes
// before the window is visible. Beside each box a timer of the same thread,
// run by that loop, measures how late it delivers a timer on this machine
// now, the margin of any bound on the box's time. Only Windows makes
// windows.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace box_watch {

using Clock = std::chrono::steady_clock;
using BoxListener = void (*)(const char *caption, const char *text);

struct Watched {
  int windowsMade = 0;
  std::vector<long long> appearMs;   // from made to shown, per box
  std::vector<long long> openMs;     // from shown to gone, per box
  std::vector<long long> latenessMs; // of the timer beside each box
};

inline Watched &watched() {
  static Watched current;
  return current;
}

// " windows=K" and for each box shown " appear=MS open=MS late=MS", since
// the last call.
inline std::string take() {
  Watched &w = watched();
  std::string words = " windows=" + std::to_string(w.windowsMade);
  for (std::size_t i = 0; i < w.openMs.size(); ++i) {
    words += " appear=" + std::to_string(w.appearMs[i]) +
             " open=" + std::to_string(w.openMs[i]) +
             " late=" + std::to_string(w.latenessMs[i]);
  }
  w = Watched{};
  return words;
}

#ifdef _WIN32
namespace detail {
inline BoxListener listener = nullptr;
inline HWND box = nullptr;
inline bool shown = false;
inline Clock::time_point madeAt, shownAt;
inline UINT_PTR reference = 0;
inline DWORD holdMadeMs = 0, holdActiveMs = 0;
constexpr UINT kReferenceMs = 500;

inline std::string windowText(HWND window) {
  char text[4096] = {};
  return std::string(text, static_cast<std::size_t>(
                               GetWindowTextA(window, text, sizeof text)));
}

inline bool isDialog(HWND window) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  return std::string(className) == "#32770";
}

inline long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

inline void CALLBACK onReference(HWND, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(nullptr, timer);
  reference = 0;
  watched().latenessMs.back() = msSince(shownAt) - kReferenceMs;
}

inline void CALLBACK onShown(HWND window, UINT, UINT_PTR timer, DWORD) {
  (void)KillTimer(window, timer);
  if (window != box || shown) {
    return;
  }
  shown = true;
  shownAt = Clock::now();
  watched().appearMs.push_back(
      std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - madeAt)
          .count());
  watched().latenessMs.push_back(-1);
  reference = SetTimer(nullptr, 0, kReferenceMs, onReference);
}

inline LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  const HWND window = reinterpret_cast<HWND>(wParam);
  constexpr UINT_PTR kShownTimer = 0x7EA7;
  if (code == HCBT_CREATEWND) {
    ++watched().windowsMade;
    // A box whose window could not be made leaves its handle behind.
    if ((box == nullptr || !IsWindow(box)) && isDialog(window)) {
      box = window;
      shown = false;
      madeAt = Clock::now();
      Sleep(holdMadeMs);
    }
  } else if (code == HCBT_ACTIVATE && window == box && !shown) {
    constexpr int kMessageTextId = 0xFFFF;
    listener(windowText(window).c_str(),
             windowText(GetDlgItem(window, kMessageTextId)).c_str());
    Sleep(holdActiveMs);
    (void)SetTimer(window, kShownTimer, USER_TIMER_MINIMUM, onShown);
  } else if (code == HCBT_DESTROYWND && window == box && box != nullptr) {
    if (shown) {
      watched().openMs.push_back(msSince(shownAt));
    }
    box = nullptr;
    if (reference != 0) {
      (void)KillTimer(nullptr, reference);
      reference = 0;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
} // namespace detail

// From here on, for this thread.
inline void start(BoxListener listener) {
  detail::listener = listener;
  SetWindowsHookExA(WH_CBT, detail::onWindowEvent, nullptr,
                    GetCurrentThreadId());
}

// Each box from now on held, as a slow system holds it, so long once it is
// made, and so long between its activation and its showing.
inline void holdEachBox(unsigned madeMs, unsigned activeMs) {
  detail::holdMadeMs = madeMs;
  detail::holdActiveMs = activeMs;
}
#else
// A box is a line on standard error, which the test reads itself.
inline void start(BoxListener) {}
inline void holdEachBox(unsigned, unsigned) {}
#endif

} // namespace box_watch
