// The calendar clock and the message box, as Windows has them.
#include "host/windows_device.h"

namespace vovidi::platform {

// Without the C runtime's time zone work, which under Wine costs several
// microseconds a call.
std::int64_t windows::calendarMilliseconds() {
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

std::int64_t calendarSeconds() {
  return windows::calendarMilliseconds() / 1000;
}

void showMessage(const char *text, const char *caption) {
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
}

} // namespace vovidi::platform
