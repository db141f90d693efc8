// Sending command lines.
#include <cstring>

#include "VOVIDI01.h"
#include "host/platform.h"
#include "link/library_state.h"
#include "link/messages.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;

namespace {

// A device that holds output back (DSR off, or CTS off in RTS/CTS mode) may
// do so for ever; the host program must hear of it instead. The deadline
// moves on whenever the device takes bytes, so only a device that takes
// nothing for the whole wait fails, however long the text.
bool writeAll(platform::Device &device, const unsigned char *bytes,
              std::size_t length, std::int64_t &deadline) {
  while (length > 0) {
    const std::optional<std::size_t> taken =
        platform::writeSome(device, bytes, length, deadline);
    if (!taken) {
      return false;
    }
    if (*taken > 0) {
      bytes += *taken;
      length -= *taken;
      deadline = platform::calendarSeconds() + vovidi::kWaitSeconds;
      continue;
    }
    if (platform::calendarSeconds() >= deadline) {
      return false;
    }
    platform::waitForOutput(device, deadline);
  }
  return true;
}

} // namespace

extern "C" {

// The two requests share one wait, so a dead device costs one wait, not two.
void VOVIDI_CALL SerPut(const char *text) {
  static const unsigned char kLineEnd[] = {'\r', '\n'};
  bool written = false;
  if (libraryState.port != nullptr) {
    const char *line = vovidi::orEmpty(text);
    std::int64_t deadline = platform::calendarSeconds() + vovidi::kWaitSeconds;
    const bool textWritten = writeAll(
        *libraryState.port, reinterpret_cast<const unsigned char *>(line),
        std::strlen(line), deadline);
    const bool endWritten =
        writeAll(*libraryState.port, kLineEnd, sizeof kLineEnd, deadline);
    written = textWritten && endWritten;
  }
  vovidi::settle(written, vovidi::messages::kProblemWriting);
}

} // extern "C"
