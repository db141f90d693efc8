// The one process-wide state of the library, and the one way an operation
// that sets the status ends.
#pragma once

#include <cstdint>

#include "host/platform.h"

namespace vovidi {

struct LibraryState {
  // Null until a device is opened, and again after it fails to open or is
  // released: a released handle value may already belong to another object,
  // and the invalid-handle value of a failed open means the current process
  // to some platforms, so neither is ever handed to the platform.
  platform::Device *port = nullptr;
  // What SerOK yields: 1 after the last operation that sets it succeeded.
  std::int32_t status = 0;
};

extern LibraryState libraryState;

// Status 1 on success; on failure the box, and only once it is dismissed,
// status 0.
void settle(bool succeeded, const char *failureText, const char *caption = "");

// A null string from the host counts as the empty string.
inline const char *orEmpty(const char *text) {
  return text != nullptr ? text : "";
}

// Every wait for the device lasts at most this long on the calendar clock.
inline constexpr std::int64_t kWaitSeconds = 10;

} // namespace vovidi
