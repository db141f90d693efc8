// Boxes watched instead of dismissed, for a test of boxes that close
// themselves or are never made: how many windows the host's thread made in
// a call, and for each box how long it stayed. Beside each box a timer of
// the same thread, run by the box's own message loop, measures how late
// that loop delivers a timer on this machine now, the margin of any bound
// on the box's time. Only Windows makes windows.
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
  std::vector<long long> openMs;     // from shown to gone, per box
  std::vector<long long> latenessMs; // of the timer beside each box
};

inline Watched &watched() {
  static Watched current;
  return current;
}

// " windows=K" and for each box " open=MS late=MS", since the last call.
inline std::string take() {
  Watched &w = watched();
  std::string words = " windows=" + std::to_string(w.windowsMade);
  for (std::size_t i = 0; i < w.openMs.size(); ++i) {
    words += " open=" + std::to_string(w.openMs[i]) +
             " late=" + std::to_string(w.latenessMs[i]);
  }
  w = Watched{};
  return words;
}

#ifdef _WIN32
namespace detail {
inline BoxListener listener = nullptr;
inline HWND box = nullptr;
inline Clock::time_point shownAt;
inline UINT_PTR reference = 0;
constexpr UINT kReferenceMs = 500;

inline std::string windowText(HWND window) {
  char text[4096] = {};
  return std::string(text, static_cast<std::size_t>(
                               GetWindowTextA(window, text, sizeof text)));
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

inline LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  const HWND window = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND) {
    ++watched().windowsMade;
  } else if (code == HCBT_ACTIVATE && box == nullptr) {
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::string(className) == "#32770") {
      box = window;
      shownAt = Clock::now();
      watched().latenessMs.push_back(-1);
      reference = SetTimer(nullptr, 0, kReferenceMs, onReference);
      constexpr int kMessageTextId = 0xFFFF;
      listener(windowText(window).c_str(),
               windowText(GetDlgItem(window, kMessageTextId)).c_str());
    }
  } else if (code == HCBT_DESTROYWND && window == box && box != nullptr) {
    watched().openMs.push_back(msSince(shownAt));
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
#else
// A box is a line on standard error, which the test reads itself.
inline void start(BoxListener) {}
#endif

} // namespace box_watch
