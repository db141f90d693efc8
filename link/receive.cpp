// Receiving bytes, lines and numbers.
#include "link/receive.h"

#include <string>

#include "VOVIDI01.h"
#include "link/decimal_scan.h"
#include "link/exported_call.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/device.h"

namespace platform = vovidi::platform;
using vovidi::Instrument;
using vovidi::LineEnd;
using vovidi::serInstrument;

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

void reportTimeout(Instrument &instrument) {
  vovidi::fail(instrument, vovidi::messages::kTimedOut, "");
}

void reportCancel(Instrument &instrument) {
  vovidi::fail(instrument, vovidi::messages::kTimedOut, "", "cancelled");
}

// Waits for a byte that was not there: reads again whenever one may have
// come, until the deadline passes, and then shows the time-out box. A
// cancel ends it at the end of the slice it comes in.
std::optional<char> waitForByte(Instrument &instrument,
                                const platform::Deadline &deadline) {
  vovidi::WaitSlices slices(instrument, deadline);
  for (;;) {
    if (deadline.hasPassed()) {
      reportTimeout(instrument);
      return std::nullopt;
    }
    if (slices.cancelled()) {
      reportCancel(instrument);
      return std::nullopt;
    }
    const platform::Deadline &sleep = slices.next();
    if (instrument.port != nullptr) {
      instrument.port->waitForInput(sleep);
      if (const auto byte = instrument.port->readByte(sleep)) {
        return static_cast<char>(*byte);
      }
    } else {
      platform::sleepTowards(sleep);
    }
  }
}

// A read that waits in the system (Windows) waits no longer than a slice
// where a cancel may come. Out of the way of the nine's bytes, which read
// as they always did.
[[gnu::noinline]] std::optional<unsigned char>
readWithinASlice(platform::Device &device) {
  const platform::Deadline slice = platform::Deadline::afterSteadyMicroseconds(
      vovidi::kCancelSliceMicroseconds);
  return device.readByte(slice);
}

// One byte from the device, each by its own read request, or the time-out
// box once the deadline passes. A byte that is there is taken without a look
// at the deadline, so without a clock read where the read does not wait.
// Inline: it is the way of every byte of a line.
inline std::optional<char> readFromDevice(Instrument &instrument,
                                          const platform::Deadline &deadline) {
  if (platform::Device *device = instrument.port) {
    if (const auto byte = instrument.readsInSlices
                              ? readWithinASlice(*device)
                              : device->readByte(deadline)) {
      return static_cast<char>(*byte);
    }
  }
  return waitForByte(instrument, deadline);
}

// The byte kept from a cut line comes first, at once. A line end, whoever
// reads it, ends the line that was cut.
std::optional<char> receiveByte(Instrument &instrument,
                                const platform::Deadline &deadline) {
  std::optional<char> byte = instrument.keptByte;
  instrument.keptByte.reset();
  if (!byte) {
    byte = readFromDevice(instrument, deadline);
  }
  if (byte && isLineEnd(*byte)) {
    instrument.insideLine = false;
  }
  return byte;
}

// Line noise can bring bytes that are skipped without end: a line must start
// within one wait, as it must on a silent device.
std::optional<char> receiveFirstByteOfLine(Instrument &instrument) {
  const platform::Deadline deadline = vovidi::startWait(instrument);
  const vovidi::WaitSlices slices(instrument, deadline);
  for (;;) {
    const std::optional<char> byte = receiveByte(instrument, deadline);
    if (!byte || !isSkippedBeforeLine(*byte)) {
      return byte;
    }
    vovidi::trace::gatherByte("skipped", *byte);
    if (deadline.hasPassed()) {
      reportTimeout(instrument);
      return std::nullopt;
    }
    if (slices.cancelled()) {
      reportCancel(instrument);
      return std::nullopt;
    }
  }
}

// What is left of a line that was cut, up to and with its CR or LF.
void dropRestOfLine(Instrument &instrument) {
  std::optional<char> byte;
  do {
    byte = vovidi::receiveByteWithinTheWait(instrument);
    if (byte) {
      vovidi::trace::gatherByte("dropped", *byte);
    }
  } while (byte && !isLineEnd(*byte));
}

} // namespace

namespace vovidi {

std::optional<char> receiveByteWithinTheWait(Instrument &instrument) {
  return receiveByte(instrument, startWait(instrument));
}

// The first byte may be waited for, in slices where a cancel may come; the
// others are taken only if they are there already.
bool receiveSome(Instrument &instrument, char *buffer, std::int32_t size,
                 std::int64_t waitMicroseconds, std::int32_t &count) {
  count = 0;
  const platform::Deadline deadline =
      platform::Deadline::afterSteadyMicroseconds(waitMicroseconds);
  const platform::Deadline passed =
      platform::Deadline::afterSteadyMicroseconds(0);
  WaitSlices slices(instrument, deadline);
  while (count < size) {
    std::optional<char> byte = instrument.keptByte;
    instrument.keptByte.reset();
    if (!byte && instrument.port != nullptr) {
      if (const auto read = instrument.port->readByte(
              count == 0 && !deadline.hasPassed() ? slices.next() : passed)) {
        byte = static_cast<char>(*read);
      }
    }
    if (byte) {
      buffer[count++] = *byte;
      if (isLineEnd(*byte)) {
        instrument.insideLine = false;
      }
      continue;
    }
    if (count > 0 || deadline.hasPassed()) {
      break;
    }
    if (slices.cancelled()) {
      reportCancel(instrument);
      return false;
    }
    const platform::Deadline &sleep = slices.next();
    if (instrument.port != nullptr) {
      instrument.port->waitForInput(sleep);
    } else {
      platform::sleepTowards(sleep);
    }
  }
  return true;
}

// Reaching the limit keeps the byte just read for the next call, which goes
// on with the line where this one stopped: nothing of it is lost or skipped.
// The buffer is NUL-terminated at every point.
LineEnd receiveLine(Instrument &instrument, char *buffer, std::int32_t size,
                    std::int32_t &stored) {
  const std::int32_t limit = size - 1;
  // Counted here, not through `stored`, which the buffer's bytes could
  // alias: every byte would store and load it again.
  std::int32_t storedLength = 0;
  buffer[0] = '\0';
  std::optional<char> byte = instrument.insideLine
                                 ? receiveByteWithinTheWait(instrument)
                                 : receiveFirstByteOfLine(instrument);
  // The first byte took the one kept, if any: the rest come from the device,
  // each with a wait of its own.
  platform::Deadline wait = startWait(instrument);
  while (byte && !isLineEnd(*byte) && storedLength < limit) {
    buffer[storedLength] = *byte;
    ++storedLength;
    buffer[storedLength] = '\0';
    wait.restart();
    byte = readFromDevice(instrument, wait);
  }
  stored = storedLength;
  if (byte && isLineEnd(*byte)) {
    instrument.insideLine = false;
  }
  trace::resultBytes(
      "line", std::string_view(buffer, static_cast<std::size_t>(storedLength)));
  if (!byte) {
    trace::resultWord("end", "timeout");
    return LineEnd::Silence;
  }
  if (isLineEnd(*byte)) {
    trace::resultText("end", std::string_view(&*byte, 1));
    return LineEnd::EndByte;
  }
  // The byte is traced where the next call stores it.
  trace::resultWord("end", "cut");
  instrument.keptByte = *byte;
  instrument.insideLine = true;
  return LineEnd::Limit;
}

// A reply too long for the buffer is refused whole, never converted from
// its first 19 bytes, and its rest is not taken for the next reply.
bool receiveNumber(Instrument &instrument, double &value) {
  char text[kNumberBufferSize];
  std::int32_t storedLength = 0;
  double number = 0.0;
  bool converted = false;
  bool tooLong = false;
  const LineEnd end =
      receiveLine(instrument, text, kNumberBufferSize, storedLength);
  if (end == LineEnd::Limit) {
    tooLong = true;
    dropRestOfLine(instrument);
  } else {
    converted = scanDecimal(text, number) == 1;
  }
  value = converted ? number : +0.0;
  trace::resultReal("value", value);
  if (converted) {
    instrument.status = 1;
    return true;
  }
  // A time-out has said why already; for a handle it stays the reason.
  if (end == LineEnd::Silence && !instrument.showsBoxes()) {
    return false;
  }
  std::string reason;
  if (!instrument.showsBoxes()) {
    reason = tooLong ? "no number: the reply is longer than 19 bytes"
                     : std::string("no number: \"") + text + "\"";
  }
  fail(instrument, messages::kProblemConverting, text, reason);
  return false;
}

} // namespace vovidi

extern "C" {

// Whole seconds: the wait lasts more than 9 and at most 10 of them.
void VOVIDI_CALL SerGetChar(char *ch, int32_t *count) {
  vovidi::ExportedCall call("SerGetChar");
  call.pointer("ch", ch).pointer("count", count);
  if (ch == nullptr || count == nullptr) {
    return;
  }
  *count = 0;
  if (const std::optional<char> byte =
          vovidi::receiveByteWithinTheWait(serInstrument)) {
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
    std::int32_t storedLength = 0;
    (void)vovidi::receiveLine(serInstrument, buffer, size, storedLength);
  }
}

void VOVIDI_CALL SerGetNum(double *value) {
  vovidi::ExportedCall call("SerGetNum");
  call.pointer("value", value);
  if (value == nullptr) {
    return;
  }
  (void)vovidi::receiveNumber(serInstrument, *value);
}

} // extern "C"
