// Sending command lines.
#include <cstring>
#include <string_view>

#include "link/send.h"

#include "VOVIDI01.h"
#include "link/exported_call.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/device.h"

namespace platform = vovidi::platform;
using vovidi::Instrument;
using vovidi::serInstrument;

namespace {

// A device that holds output back (DSR off, or CTS off in RTS/CTS mode) may
// do so for ever; the host program must hear of it instead. The deadline
// moves on whenever the device takes bytes, so only a device that takes
// nothing for the whole wait fails, however long the text.
bool writeAll(const Instrument &instrument, platform::Device &device,
              const unsigned char *bytes, std::size_t length,
              platform::Deadline &deadline) {
  while (length > 0) {
    // A write that waits in the system for the device waits no longer
    // than a slice where a cancel may come.
    vovidi::WaitSlices slices(instrument, deadline);
    const std::optional<std::size_t> taken =
        device.writeSome(bytes, length, slices.next());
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
    if (deadline.hasPassed() || slices.cancelled()) {
      return false;
    }
    device.waitForOutput(slices.next());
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
bool writeLine(const Instrument &instrument, platform::Device &device,
               const char *text, std::string_view lineEnd) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  const auto *endBytes =
      reinterpret_cast<const unsigned char *>(lineEnd.data());
  const std::size_t length = std::strlen(text);
  // The two parts share one wait, so a dead device costs one wait, not two.
  platform::Deadline deadline = vovidi::startWait(instrument);
  bool written = false;
  if (length <= kLargestSingleRequest - lineEnd.size()) {
    unsigned char line[kLargestSingleRequest];
    std::memcpy(line, bytes, length);
    if (!lineEnd.empty()) {
      std::memcpy(line + length, endBytes, lineEnd.size());
    }
    written =
        writeAll(instrument, device, line, length + lineEnd.size(), deadline);
  } else {
    written = writeAll(instrument, device, bytes, length, deadline) &&
              writeAll(instrument, device, endBytes, lineEnd.size(), deadline);
  }
  if (!written) {
    device.abandonOutput();
  }
  return written;
}

} // namespace

bool vovidi::sendLine(Instrument &instrument, const char *text) {
  const bool written =
      instrument.port != nullptr &&
      writeLine(instrument, *instrument.port, text,
                vovidi::lineEndingBytes(instrument.portMode.eol));
  // The trace says so also when nothing went out.
  vovidi::trace::gatherBytes("sent", "");
  const char *reason = "";
  if (!written && !instrument.showsBoxes()) {
    reason = instrument.port == nullptr   ? "the port is not open"
             : instrument.cancelRequested ? "cancelled"
                                          : "";
  }
  vovidi::settle(instrument, written, vovidi::messages::kProblemWriting, "",
                 reason);
  return written;
}

extern "C" {

void VOVIDI_CALL SerPut(const char *text) {
  vovidi::ExportedCall call("SerPut");
  call.text("text", text);
  (void)vovidi::sendLine(serInstrument, vovidi::orEmpty(text));
}

} // extern "C"
