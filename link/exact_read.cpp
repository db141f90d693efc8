// Reading bytes by count: exactly N of them, and the IEEE 488.2 blocks in
// which instruments send waveforms and screenshots ("#800001024" and then
// 1,024 bytes). Nothing is skipped inside them, and nothing is read past
// the data a block announced.
#include <string>

#include "link/receive.h"
#include "link/status.h"
#include "link/trace.h"
#include "link/wait.h"

namespace vovidi {

namespace {

// The bytes up to `count`, each within the wait; into `buffer` while it has
// room (none when it is null), and dropped after that.
bool take(Instrument &instrument, char *buffer, std::int64_t room,
          std::int64_t count, std::int64_t &came) {
  came = 0;
  while (came < count) {
    if (instrument.cancelled()) {
      fail(instrument, "", "", kCancelled);
      return false;
    }
    const std::optional<char> byte = receiveByteWithinTheWait(instrument);
    if (!byte) {
      return false;
    }
    if (buffer != nullptr && came < room) {
      buffer[came] = *byte;
    }
    ++came;
  }
  return true;
}

bool refuseBlock(Instrument &instrument, const std::string &reason) {
  fail(instrument, "", "", reason);
  return false;
}

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// The data of "#0": every byte up to the next LF, which is consumed; a CR
// before the LF belongs to the line end, not the data.
bool takeToLineEnd(Instrument &instrument, char *buffer, std::int32_t size,
                   std::int32_t &length) {
  std::int64_t stored = 0;
  bool fits = true;
  for (;;) {
    const std::optional<char> byte = receiveByteWithinTheWait(instrument);
    if (!byte) {
      length = static_cast<std::int32_t>(stored < size ? stored : size);
      return false;
    }
    if (*byte == '\n') {
      break;
    }
    if (stored < size) {
      buffer[stored] = *byte;
    } else {
      fits = false;
    }
    ++stored;
  }
  if (stored > 0 && stored <= size && buffer[stored - 1] == '\r') {
    --stored;
  }
  length = static_cast<std::int32_t>(stored < INT32_MAX ? stored : INT32_MAX);
  traceReceivedData(buffer,
                    stored < size ? static_cast<std::int32_t>(stored) : size);
  return fits || refuseBlock(instrument, "block: " + std::to_string(stored) +
                                             " bytes do not fit a buffer of " +
                                             std::to_string(size));
}

// One byte of the block's header that must be a digit, as its value; none,
// with the reason, when it is not one or does not come.
std::optional<int> headerDigit(Instrument &instrument, const char *field) {
  const std::optional<char> byte = receiveByteWithinTheWait(instrument);
  if (!byte) {
    return std::nullopt;
  }
  if (!isDigit(*byte)) {
    (void)refuseBlock(instrument, std::string("block: ") + field +
                                      trace::escaped({&*byte, 1}) +
                                      ", not a digit");
    return std::nullopt;
  }
  return *byte - '0';
}

} // namespace

bool receiveExactly(Instrument &instrument, char *buffer, std::int32_t count,
                    std::int32_t &received) {
  std::int64_t came = 0;
  const bool whole = take(instrument, buffer, count, count, came);
  received = static_cast<std::int32_t>(came);
  traceReceivedData(buffer, received);
  return whole;
}

bool receiveBlock(Instrument &instrument, char *buffer, std::int32_t size,
                  std::int32_t &length) {
  length = 0;
  const std::optional<char> first = receiveFirstByte(instrument, Before::Block);
  if (!first) {
    return false;
  }
  if (*first != '#') {
    return refuseBlock(instrument, "block: begins with " +
                                       trace::escaped({&*first, 1}) +
                                       ", not #");
  }
  const std::optional<int> digitCount =
      headerDigit(instrument, "the length's digit count is ");
  if (!digitCount) {
    return false;
  }
  if (*digitCount == 0) {
    return takeToLineEnd(instrument, buffer, size, length);
  }
  std::int64_t announced = 0;
  for (int digits = *digitCount; digits > 0; --digits) {
    const std::optional<int> digit =
        headerDigit(instrument, "the length holds ");
    if (!digit) {
      return false;
    }
    announced = announced * 10 + *digit;
  }
  std::int64_t came = 0;
  const bool whole = take(instrument, buffer, size, announced, came);
  const std::int64_t stored = came < size ? came : size;
  traceReceivedData(buffer, static_cast<std::int32_t>(stored));
  if (!whole) {
    length = static_cast<std::int32_t>(stored);
    // A cancel has said why already.
    if (!instrument.cancelled()) {
      (void)refuseBlock(instrument, "block: " + std::to_string(came) + " of " +
                                        std::to_string(announced) +
                                        " bytes came within the wait");
    }
    return false;
  }
  length = static_cast<std::int32_t>(announced);
  if (announced > size) {
    return refuseBlock(instrument, "block: " + std::to_string(announced) +
                                       " bytes do not fit a buffer of " +
                                       std::to_string(size));
  }
  return true;
}

} // namespace vovidi
