// Sending command lines.
#include <cstring>

#include "VOVIDI01.h"
#include "host/host.h"
#include "link/library_state.h"
#include "link/line_settings.h"
#include "link/messages.h"

namespace host = vovidi::host;
using vovidi::libraryState;

namespace {

// A device that holds output back (DSR off, or CTS off in RTS/CTS mode) may
// do so for ever; the host program must hear of it instead. The deadline
// moves on whenever the device takes bytes, so only a device that takes
// nothing for the whole wait fails, however long the text.
bool writeAll(const host::Device &device, const unsigned char *bytes,
              std::size_t length, std::int64_t &deadline) {
  while (length > 0) {
    const std::int64_t taken = host::writeSome(device, bytes, length);
    if (taken < 0) {
      return false;
    }
    if (taken > 0) {
      bytes += taken;
      length -= static_cast<std::size_t>(taken);
      deadline = host::calendarSeconds() + vovidi::kWaitSeconds;
      continue;
    }
    if (host::calendarSeconds() >= deadline) {
      return false;
    }
    host::waitForOutput(device, deadline);
  }
  return true;
}

} // namespace

extern "C" {

void VOVIDI_CALL SerPut(const char *text) {
  static const unsigned char kLineEnd[] = {'\r', '\n'};
  bool written = false;
  if (libraryState.port) {
    std::int64_t deadline = host::calendarSeconds() + vovidi::kWaitSeconds;
    const bool textWritten = writeAll(
        *libraryState.port, reinterpret_cast<const unsigned char *>(text),
        std::strlen(text), deadline);
    const bool endWritten =
        writeAll(*libraryState.port, kLineEnd, sizeof kLineEnd, deadline);
    written = textWritten && endWritten;
  }
  libraryState.status = written ? 1 : 0;
  if (!written) {
    SerCrash(vovidi::messages::kProblemWriting, "");
  }
}

} // extern "C"
