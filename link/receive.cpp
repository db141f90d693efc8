// Receiving bytes, lines and numbers.
#include <optional>

#include "VOVIDI01.h"
#include "link/decimal_scan.h"
#include "link/exported_call.h"
#include "link/library_state.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/device.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

bool isLineEnd(char byte) {
  return byte == kCarriageReturn || byte == kLineFeed;
}

// Bytes 0x00-0x1F and 0x80-0xFF: below 32 when read as a signed 8-bit value.
bool isSkippedBeforeLine(char byte) {
  return static_cast<signed char>(byte) < 32;
}

// A number's text is at most 19 bytes, with its NUL.
constexpr int kNumberBufferSize = 20;

void reportTimeout() { vovidi::fail(vovidi::messages::kTimedOut, ""); }

// Waits for a byte that was not there: reads again whenever one may have
// come, until the deadline passes, and then shows the time-out box.
std::optional<char> waitForByte(const platform::Deadline &deadline) {
  for (;;) {
    if (deadline.hasPassed()) {
      reportTimeout();
      return std::nullopt;
    }
    if (libraryState.port != nullptr) {
      libraryState.port->waitForInput(deadline);
      if (const auto byte = libraryState.port->readByte(deadline)) {
        return static_cast<char>(*byte);
      }
    } else {
      platform::sleepTowards(deadline);
    }
  }
}

// One byte from the device, each by its own read request, or the time-out
// box once the deadline passes. A byte that is there is taken without a look
// at the deadline, so without a clock read where the read does not wait.
// Inline: it is the way of every byte of a line.
inline std::optional<char> readFromDevice(const platform::Deadline &deadline) {
  if (libraryState.port != nullptr) {
    if (const auto byte = libraryState.port->readByte(deadline)) {
      return static_cast<char>(*byte);
    }
  }
  return waitForByte(deadline);
}

// The byte kept from a cut line comes first, at once. A line end, whoever
// reads it, ends the line that was cut.
std::optional<char> receiveByte(const platform::Deadline &deadline) {
  std::optional<char> byte = libraryState.keptByte;
  libraryState.keptByte.reset();
  if (!byte) {
    byte = readFromDevice(deadline);
  }
  if (byte && isLineEnd(*byte)) {
    libraryState.insideLine = false;
  }
  return byte;
}

std::optional<char> receiveByteWithinTheWait() {
  return receiveByte(vovidi::startWait());
}

// Line noise can bring bytes that are skipped without end: a line must start
// within one wait, as it must on a silent device.
std::optional<char> receiveFirstByteOfLine() {
  const platform::Deadline deadline = vovidi::startWait();
  for (;;) {
    const std::optional<char> byte = receiveByte(deadline);
    if (!byte || !isSkippedBeforeLine(*byte)) {
      return byte;
    }
    vovidi::trace::gatherByte("skipped", *byte);
    if (deadline.hasPassed()) {
      reportTimeout();
      return std::nullopt;
    }
  }
}

enum class LineEnd { EndByte, Silence, Limit };

// Reaching the limit keeps the byte just read for the next call, which goes
// on with the line where this one stopped: nothing of it is lost or skipped.
// The buffer is NUL-terminated at every point.
LineEnd receiveLine(char *buffer, int32_t size) {
  const int32_t limit = size - 1;
  int32_t storedLength = 0;
  buffer[0] = '\0';
  std::optional<char> byte = libraryState.insideLine
                                 ? receiveByteWithinTheWait()
                                 : receiveFirstByteOfLine();
  // The first byte took the one kept, if any: the rest come from the device,
  // each with a wait of its own.
  platform::Deadline wait = vovidi::startWait();
  while (byte && !isLineEnd(*byte) && storedLength < limit) {
    buffer[storedLength] = *byte;
    ++storedLength;
    buffer[storedLength] = '\0';
    wait.restart();
    byte = readFromDevice(wait);
  }
  if (byte && isLineEnd(*byte)) {
    libraryState.insideLine = false;
  }
  vovidi::trace::resultBytes(
      "line", std::string_view(buffer, static_cast<std::size_t>(storedLength)));
  if (!byte) {
    vovidi::trace::resultWord("end", "timeout");
    return LineEnd::Silence;
  }
  if (isLineEnd(*byte)) {
    vovidi::trace::resultText("end", std::string_view(&*byte, 1));
    return LineEnd::EndByte;
  }
  // The byte is traced where the next call stores it.
  vovidi::trace::resultWord("end", "cut");
  libraryState.keptByte = *byte;
  libraryState.insideLine = true;
  return LineEnd::Limit;
}

// What is left of a line that was cut, up to and with its CR or LF.
void dropRestOfLine() {
  std::optional<char> byte;
  do {
    byte = receiveByteWithinTheWait();
    if (byte) {
      vovidi::trace::gatherByte("dropped", *byte);
    }
  } while (byte && !isLineEnd(*byte));
}

} // namespace

extern "C" {

// Whole seconds: the wait lasts more than 9 and at most 10 of them.
void VOVIDI_CALL SerGetChar(char *ch, int32_t *count) {
  vovidi::ExportedCall call("SerGetChar");
  call.pointer("ch", ch).pointer("count", count);
  if (ch == nullptr || count == nullptr) {
    return;
  }
  *count = 0;
  if (const std::optional<char> byte = receiveByteWithinTheWait()) {
    *ch = *byte;
    *count = 1;
    vovidi::trace::resultText("ch", std::string_view(&*byte, 1));
  }
  vovidi::trace::resultInteger("count", *count);
}

void VOVIDI_CALL SerGet(char *buffer, int32_t size) {
  vovidi::ExportedCall call("SerGet");
  call.pointer("buffer", buffer).number("size", size);
  if (buffer != nullptr && size >= 1) {
    (void)receiveLine(buffer, size);
  }
}

// A reply too long for the buffer is refused whole, never converted from
// its first 19 bytes, and its rest is not taken for the next reply.
void VOVIDI_CALL SerGetNum(double *value) {
  vovidi::ExportedCall call("SerGetNum");
  call.pointer("value", value);
  if (value == nullptr) {
    return;
  }
  char text[kNumberBufferSize];
  double number = 0.0;
  bool converted = false;
  if (receiveLine(text, kNumberBufferSize) == LineEnd::Limit) {
    dropRestOfLine();
  } else {
    converted = vovidi::scanDecimal(text, number) == 1;
  }
  *value = converted ? number : +0.0;
  vovidi::trace::resultReal("value", *value);
  vovidi::settle(converted, vovidi::messages::kProblemConverting, text);
}

} // extern "C"
