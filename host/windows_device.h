// What the Windows platform files share: the device as they hold it, and
// the calendar clock to the millisecond.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/platform.h"
#include "host/windows_settings.h"

namespace vovidi::platform {

// No request ever asks for a write time-out of 0 ms, so that the next one
// sets the record again.
inline constexpr DWORD kWriteTimeoutUnknown = 0;

struct Device {
  HANDLE handle;
  bool rtsCtsMode = false;
  // The write time-out now in the port's record, or kWriteTimeoutUnknown
  // when the port refused the last record it was given.
  DWORD writeTimeoutMs = windows::kWriteTimeoutMs;
};

namespace windows {

// The calendar clock, as time() has it but in milliseconds.
std::int64_t calendarMilliseconds();

} // namespace windows

} // namespace vovidi::platform
