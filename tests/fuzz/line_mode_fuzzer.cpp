// Fuzzes the reading of mode strings. Whatever bytes a host passes, a mode
// either reads, with every value within its bounds, or is refused with a
// short reason for the trace; a mode that reads, written back as a mode
// string, reads as itself; and the case of its letters changes nothing but
// the quotes of a reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/line_mode.h"

namespace {

using namespace vovidi;
using platform::Handshake;
using platform::Parity;
using platform::StopBits;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool withinBounds(const PortMode &mode) {
  const platform::LineSettings &line = mode.line;
  const bool frameHolds =
      line.dataBits >= 5 && line.dataBits <= 8 &&
      line.parity <= Parity::Space && line.stopBits <= StopBits::Two &&
      (line.stopBits == StopBits::One ||
       (line.stopBits == StopBits::OneAndHalf) == (line.dataBits == 5));
  const bool waitHolds = !mode.waitMicroseconds ||
                         (*mode.waitMicroseconds >= kShortestWaitMicroseconds &&
                          *mode.waitMicroseconds <= kLongestWaitMicroseconds);
  return line.baudRate >= kLowestBaudRate &&
         line.baudRate <= kHighestBaudRate && frameHolds &&
         line.handshake <= Handshake::None && waitHolds &&
         mode.eol <= LineEnding::None;
}

// What a mode with no '=' has always meant.
PortMode ofOld(const char *text) {
  PortMode mode;
  if (text[0] == 'r' || text[0] == 'R') {
    mode.line.handshake = Handshake::DsrCts;
  }
  return mode;
}

std::string lowered(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string otherCase(std::string text) {
  for (char &c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      c = static_cast<char>(c ^ 0x20);
    }
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  // A host's string ends at its first NUL.
  const std::string text(
      reinterpret_cast<const char *>(data),
      static_cast<std::size_t>(std::find(data, data + size, 0) - data));
  PortMode untouched;
  untouched.line.baudRate = 1;
  PortMode mode = untouched;
  std::string reason;
  const bool read = parsePortMode(text.c_str(), mode, reason);

  PortMode folded = untouched;
  std::string foldedReason;
  check(parsePortMode(otherCase(text).c_str(), folded, foldedReason) == read);

  const bool hasSettings = text.find('=') != std::string::npos;
  if (!read) {
    check(hasSettings);
    check(mode == untouched && folded == untouched);
    check(reason.rfind("mode: ", 0) == 0 &&
          reason.size() <= kLongestModeReason);
    check(lowered(foldedReason) == lowered(reason));
    check((text.size() > kLongestModeWithSettings) ==
          (reason == "mode: longer than 256 bytes"));
    return 0;
  }
  check(hasSettings || mode == ofOld(text.c_str()));
  check(text.size() <= kLongestModeWithSettings || !hasSettings);
  check(withinBounds(mode));
  check(folded == mode);

  const std::string formatted = formatPortMode(mode);
  PortMode again = untouched;
  std::string againReason;
  check(parsePortMode(formatted.c_str(), again, againReason));
  check(again == mode);
  return 0;
}
