// What the Windows platform files share: the device as they hold it, and
// the calendar clock to the millisecond.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/platform.h"
#include "host/windows_settings.h"

namespace vovidi::platform {

struct Device {
  HANDLE handle;
  bool rtsCtsMode = false;
  // The write time-out now in the port's record.
  DWORD writeTimeoutMs = windows::kWriteTimeoutMs;
};

namespace windows {

// The calendar clock, as time() has it but in milliseconds.
std::int64_t calendarMilliseconds();

} // namespace windows

} // namespace vovidi::platform
