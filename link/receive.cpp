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

// Before a line, bytes 0x00-0x1F and 0x80-0xFF: below 32 when read as a
// signed 8-bit value; before a block, 0x00-0x20 (the end of an earlier
// line, blanks).
bool isSkippedBefore(vovidi::Before what, char byte) {
  return what == vovidi::Before::Line ? static_cast<signed char>(byte) < 32
                                      : static_cast<unsigned char>(byte) <= ' ';
}

// A number's text is at most 19 bytes, with its NUL.
constexpr int kNumberBufferSize = 20;

// How a wait for a byte ended without one.
enum class WaitEnd { Passed, Cancelled };

// The time-out, or the cancel, as the wait's failure.
void reportWaitEnd(Instrument &instrument, WaitEnd end) {
  vovidi::fail(instrument, vovidi::messages::kTimedOut, "",
               end == WaitEnd::Cancelled ? vovidi::kCancelled : "");
}

// Waits for a byte that was not there: reads again whenever one may have
// come, until the deadline passes or a cancel comes, which ends it at the
// end of the slice it comes in. With no device, sleeps through the wait.
std::optional<char> waitForByte(Instrument &instrument,
                                const platform::Deadline &deadline,
                                WaitEnd &end) {
  platform::Device *const device = instrument.port;
  if (device == nullptr) {
    end = vovidi::sleepUnlessCancelled(instrument, deadline)
              ? WaitEnd::Passed
              : WaitEnd::Cancelled;
    return std::nullopt;
  }
  vovidi::WaitSlices slices(instrument, deadline);
  for (;;) {
    if (deadline.hasPassed()) {
      end = WaitEnd::Passed;
      return std::nullopt;
    }
    if (slices.cancelled()) {
      end = WaitEnd::Cancelled;
      return std::nullopt;
    }
    const platform::Deadline &sleep = slices.next();
    device->waitForInput(sleep);
    if (const auto byte = device->readByte(sleep)) {
      return static_cast<char>(*byte);
    }
  }
}

// The same, with the time-out box (or the cancel) once no byte came.
std::optional<char> waitForByte(Instrument &instrument,
                                const platform::Deadline &deadline) {
  WaitEnd end = WaitEnd::Passed;
  const std::optional<char> byte = waitForByte(instrument, deadline, end);
  if (!byte) {
    reportWaitEnd(instrument, end);
  }
  return byte;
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

// The byte kept from a cut line comes first, at once, whatever reads next.
std::optional<char> takeKeptByte(Instrument &instrument) {
  const std::optional<char> byte = instrument.keptByte;
  instrument.keptByte.reset();
  return byte;
}

// A line end, whoever reads it, ends the line that was cut.
std::optional<char> receiveByte(Instrument &instrument,
                                const platform::Deadline &deadline) {
  std::optional<char> byte = takeKeptByte(instrument);
  if (!byte) {
    byte = readFromDevice(instrument, deadline);
  }
  if (byte && isLineEnd(*byte)) {
    instrument.insideLine = false;
  }
  return byte;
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

// Noise can bring skipped bytes without end: the first byte that counts
// must come within one wait, as it must on a silent device.
std::optional<char> receiveFirstByte(Instrument &instrument, Before what) {
  const platform::Deadline deadline = startWait(instrument);
  for (;;) {
    const std::optional<char> byte = receiveByte(instrument, deadline);
    if (!byte || !isSkippedBefore(what, *byte)) {
      return byte;
    }
    trace::gatherByte("skipped", *byte);
    if (deadline.hasPassed()) {
      fail(instrument, messages::kTimedOut, "",
           what == Before::Block ? "timed out: no block began within the wait"
                                 : "");
      return std::nullopt;
    }
    if (instrument.cancelled()) {
      reportWaitEnd(instrument, WaitEnd::Cancelled);
      return std::nullopt;
    }
  }
}

// The first byte may be waited for, in slices where a cancel may come; the
// others are taken only if they are there already. With no port, or one
// that has gone, no byte will come: the wait ends as every read's does on
// such a port, in a time-out, so that the host does not take it for
// silence.
bool receiveSome(Instrument &instrument, char *buffer, std::int32_t size,
                 std::int64_t waitMicroseconds, std::int32_t &count) {
  count = 0;
  if (size < 1) {
    return true;
  }
  const platform::Deadline deadline =
      platform::Deadline::afterSteadyMicroseconds(waitMicroseconds);
  platform::Device *const device = instrument.port;
  std::optional<char> byte = takeKeptByte(instrument);
  if (!byte && device != nullptr) {
    WaitSlices slices(instrument, deadline);
    if (const auto read = device->readByte(slices.next())) {
      byte = static_cast<char>(*read);
    }
  }
  if (!byte) {
    WaitEnd end = WaitEnd::Passed;
    byte = waitForByte(instrument, deadline, end);
    if (!byte) {
      const bool silence =
          end == WaitEnd::Passed && device != nullptr && !device->gone();
      if (!silence) {
        reportWaitEnd(instrument, end);
      }
      return silence;
    }
  }
  buffer[count++] = *byte;
  if (device != nullptr) {
    const platform::Deadline passed =
        platform::Deadline::afterSteadyMicroseconds(0);
    while (count < size) {
      const auto read = device->readByte(passed);
      if (!read) {
        break;
      }
      buffer[count++] = static_cast<char>(*read);
    }
  }
  // What follows the last byte taken is still its line, unless it ended
  // one: nothing of that line is skipped as noise before a line.
  instrument.insideLine = !isLineEnd(buffer[count - 1]);
  return true;
}

void traceReceivedData(const char *buffer, std::int32_t length) {
  const std::int32_t shown =
      length < kLongestTracedData ? length : kLongestTracedData;
  trace::resultBytes("data",
                     std::string_view(buffer, static_cast<std::size_t>(shown)));
  trace::resultInteger("length", length);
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
                                 : receiveFirstByte(instrument, Before::Line);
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
