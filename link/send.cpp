// Sending command lines.
#include <cstring>

#include "VOVIDI01.h"
#include "host/device.h"
#include "host/process.h"
#include "link/exported_call.h"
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
      deadline = platform::calendarSeconds() + vovidi::kWaitSeconds;
      continue;
    }
    if (platform::calendarSeconds() >= deadline) {
      return false;
    }
    device.waitForOutput(deadline);
  }
  return true;
}

// A command line of at most this many bytes, its CR LF included, is handed
// to the device in one request, from a buffer on the stack. Longer ones go
// as the text and then the line end.
constexpr std::size_t kLargestSingleRequest = 4096;

constexpr unsigned char kLineEnd[] = {'\r', '\n'};

// The line end goes out only after the whole text: a command cut short,
// ended by CR LF, would be another command to the instrument. So once a
// part of the line has not gone out whole, the platform drops what it
// still holds of it, and nothing more of the line is sent.
bool writeLine(platform::Device &device, const char *text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  const std::size_t length = std::strlen(text);
  // The two parts share one wait, so a dead device costs one wait, not two.
  std::int64_t deadline = platform::calendarSeconds() + vovidi::kWaitSeconds;
  bool written = false;
  if (length <= kLargestSingleRequest - sizeof kLineEnd) {
    unsigned char line[kLargestSingleRequest];
    std::memcpy(line, bytes, length);
    std::memcpy(line + length, kLineEnd, sizeof kLineEnd);
    written = writeAll(device, line, length + sizeof kLineEnd, deadline);
  } else {
    written = writeAll(device, bytes, length, deadline) &&
              writeAll(device, kLineEnd, sizeof kLineEnd, deadline);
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
  const bool written = libraryState.port != nullptr &&
                       writeLine(*libraryState.port, vovidi::orEmpty(text));
  // The trace says so also when nothing went out.
  vovidi::trace::gatherBytes("sent", "");
  vovidi::settle(written, vovidi::messages::kProblemWriting);
}

} // extern "C"
