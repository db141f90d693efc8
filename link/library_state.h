// The one process-wide state of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "link/line_mode.h"
#include "platform/device.h"

namespace vovidi {

struct LibraryState {
  // Null until a device is opened, and again after it fails to open or is
  // released: a released handle value may already belong to another object,
  // and the invalid-handle value of a failed open means the current process
  // to some platforms, so neither is ever handed to the platform.
  platform::Device *port = nullptr;
  // What the mode string chose beside the line: the line ending after each
  // command, and the wait for a byte where it sets one (link/wait.h). Kept
  // from one SerOpen to the next.
  PortMode portMode;
  // A line longer than the host's buffer goes on in the next receive call:
  // the byte read after the stored ones waits here, and until that line's
  // CR or LF has been read, whatever follows is still that line, so none
  // of it is skipped as bytes before a line are. Both belong to the port
  // they came from.
  std::optional<char> keptByte;
  bool insideLine = false;
  // What SerOK yields: 1 after the last operation that sets it succeeded.
  // Atomic, so that SerOK can answer while another thread's call is under
  // way, without waiting for it.
  std::atomic<std::int32_t> status{0};

  // Back to the state at load.
  void reset() {
    port = nullptr;
    portMode = PortMode{};
    forgetInput();
    status = 0;
  }
  void forgetInput() {
    keptByte.reset();
    insideLine = false;
  }
};

extern LibraryState libraryState;

// Every wait for the device lasts at most this long on the calendar clock.
inline constexpr std::int64_t kWaitSeconds = 10;

} // namespace vovidi
