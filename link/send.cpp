// Sending command lines.
#include <cstring>
#include <string_view>

#include "VOVIDI01.h"
#include "link/exported_call.h"
#include "link/library_state.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/device.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;

namespace {

// A device that holds output back (DSR off, or CTS off in RTS/CTS mode) may
// do so for ever; the host program must hear of it instead. The deadline
// moves on whenever the device takes bytes, so only a device that takes
// nothing for the whole wait fails, however long the text.
bool writeAll(platform::Device &device, const unsigned char *bytes,
              std::size_t length, platform::Deadline &deadline) {
  while (length > 0) {
    const std::optional<std::size_t> taken =
        device.writeSome(bytes, length, deadline);
    if (!taken) {
      return false;
    }
    if (*taken > 0) {
      vovidi::trace::gatherBytes(
          "sent",
          std::string_view(reinterpret_cast<const char *>(bytes), *taken));
      bytes += *taken;
      length -= *taken;
      deadline.restart();
      continue;
    }
    if (deadline.hasPassed()) {
      return false;
    }
    device.waitForOutput(deadline);
  }
  return true;
}

// A command line of at most this many bytes, its line end included, is
// handed to the device in one request, from a buffer on the stack. Longer
// ones go as the text and then the line end.
constexpr std::size_t kLargestSingleRequest = 4096;

// The line end goes out only after the whole text: a command cut short,
// ended by its line end, would be another command to the instrument. So
// once a part of the line has not gone out whole, the platform drops what
// it still holds of it, and nothing more of the line is sent.
bool writeLine(platform::Device &device, const char *text,
               std::string_view lineEnd) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  const auto *endBytes =
      reinterpret_cast<const unsigned char *>(lineEnd.data());
  const std::size_t length = std::strlen(text);
  // The two parts share one wait, so a dead device costs one wait, not two.
  platform::Deadline deadline = vovidi::startWait();
  bool written = false;
  if (length <= kLargestSingleRequest - lineEnd.size()) {
    unsigned char line[kLargestSingleRequest];
    std::memcpy(line, bytes, length);
    if (!lineEnd.empty()) {
      std::memcpy(line + length, endBytes, lineEnd.size());
    }
    written = writeAll(device, line, length + lineEnd.size(), deadline);
  } else {
    written = writeAll(device, bytes, length, deadline) &&
              writeAll(device, endBytes, lineEnd.size(), deadline);
  }
  if (!written) {
    device.abandonOutput();
  }
  return written;
}

} // namespace

extern "C" {

void VOVIDI_CALL SerPut(const char *text) {
  vovidi::ExportedCall call("SerPut");
  call.text("text", text);
  const bool written =
      libraryState.port != nullptr &&
      writeLine(*libraryState.port, vovidi::orEmpty(text),
                vovidi::lineEndingBytes(libraryState.portMode.eol));
  // The trace says so also when nothing went out.
  vovidi::trace::gatherBytes("sent", "");
  vovidi::settle(written, vovidi::messages::kProblemWriting);
}

} // extern "C"
