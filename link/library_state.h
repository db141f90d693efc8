// The one process-wide state of the library.
#pragma once

#include <cstdint>
#include <optional>

#include "host/host.h"

namespace vovidi {

struct LibraryState {
  // Empty until a device is opened, and again after it fails to open or is
  // released: a released handle value may already belong to another object,
  // and the invalid-handle value of a failed open means the current process
  // to some platforms, so neither is ever handed to the platform.
  std::optional<host::Device> port;
  // What SerOK yields: 1 after the last operation that sets it succeeded.
  std::int32_t status = 0;
};

extern LibraryState libraryState;

} // namespace vovidi
