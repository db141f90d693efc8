// Receiving bytes, lines and numbers.
#include "VOVIDI01.h"
#include "host/host.h"
#include "link/decimal_scan.h"
#include "link/library_state.h"
#include "link/line_settings.h"
#include "link/messages.h"

namespace host = vovidi::host;
using vovidi::libraryState;

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// Bytes 0x00-0x1F and 0x80-0xFF: below 32 when read as a signed 8-bit value.
bool isSkippedBeforeLine(char byte) {
  return static_cast<signed char>(byte) < 32;
}

constexpr int kNumberBufferSize = 20;

} // namespace

extern "C" {

// Whole seconds: the wait lasts more than 9 and at most 10 of them. Every
// read returns at once, so the wait is a poll of the device.
void VOVIDI_CALL SerGetChar(char *ch, int32_t *count) {
  const std::int64_t deadline = host::calendarSeconds() + vovidi::kWaitSeconds;
  *count = 0;
  // The clock was read just now and is before the deadline: the first
  // attempt needs no second look at it, which saves a clock read per byte.
  do {
    unsigned char byte = 0;
    if (libraryState.port && host::readByte(*libraryState.port, &byte) == 1) {
      *ch = static_cast<char>(byte);
      *count = 1;
    }
  } while (*count == 0 && host::calendarSeconds() < deadline);
  if (*count == 0) {
    SerCrash(vovidi::messages::kTimedOut, "");
  }
}

void VOVIDI_CALL SerGet(char *buffer, int32_t size) {
  if (size < 1) {
    return;
  }
  const int32_t limit = size - 1;
  int32_t storedLength = 0;
  buffer[0] = '\0';

  char byte = '\0';
  int32_t count = 0;
  do {
    SerGetChar(&byte, &count);
  } while (count == 1 && isSkippedBeforeLine(byte));

  // Reaching the limit drops the byte just read; the rest of the line stays
  // in the input for the next call.
  while (count != 0 && byte != kCarriageReturn && byte != kLineFeed &&
         storedLength < limit) {
    buffer[storedLength] = byte;
    ++storedLength;
    buffer[storedLength] = '\0';
    SerGetChar(&byte, &count);
  }
}

void VOVIDI_CALL SerGetNum(double *value) {
  char text[kNumberBufferSize];
  SerGet(text, kNumberBufferSize);

  double number = 0.0;
  const int converted = vovidi::scanDecimal(text, number);
  libraryState.status = converted;
  if (converted < 1) {
    SerCrash(vovidi::messages::kProblemConverting, text);
    *value = +0.0;
  } else {
    *value = number;
  }
}

} // extern "C"
