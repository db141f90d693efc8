#include "tools/cli/instrument.h"

#include <vector>

#include "tools/cli/interrupt.h"

namespace vovidi::cli {

Instrument::~Instrument() {
  if (handle_ != 0) {
    (void)library_.VdiClose(handle_);
  }
}

bool Instrument::openPort(const std::string &port, const std::string &mode) {
  // A network port connects within the wait, which Ctrl-C cannot cut
  // short: there is no handle to cancel yet, so Ctrl-C ends vovidi.
  handle_ = library_.VdiOpen(port.c_str(), mode.c_str());
  return handle_ != 0;
}

bool Instrument::closePort() {
  cancelled_ = false;
  const std::int32_t handle = handle_;
  handle_ = 0;
  return library_.VdiClose(handle) == 1;
}

bool Instrument::put(const std::string &text) {
  if (cancelledBeforeCall()) {
    return false;
  }
  return library_.VdiPut(handle_, text.c_str()) == 1;
}

bool Instrument::getChar(char &byte) {
  if (cancelledBeforeCall()) {
    return false;
  }
  return library_.VdiGetChar(handle_, &byte) == 1;
}

bool Instrument::getLine(char *buffer, std::int32_t size,
                         std::int32_t &length) {
  if (cancelledBeforeCall()) {
    return false;
  }
  return library_.VdiGetLine(handle_, buffer, size, &length) == 1;
}

// The library's line call says no more than how many bytes it stored: a
// line that filled the buffer and one cut there look the same. A further
// line call would be wrong for the first, whose end the library has taken:
// it would skip what follows and wait for the next line, which may never
// come. So the next byte is taken only if it is there already, which it
// is at once for a cut line, whose next byte the library holds for the
// next call; a line end, or nothing (a lone CR or LF taken with the line),
// says the line was whole. Only where the instrument sent a further line
// unasked, and it is there already, is that line taken for the rest.
bool Instrument::getWholeLine(char *buffer, std::int32_t size,
                              std::int32_t &length, bool &tooLong) {
  tooLong = false;
  if (!getLine(buffer, size, length)) {
    return false;
  }
  if (length < size - 1) {
    return true;
  }
  char byte = 0;
  std::int32_t count = 0;
  if (!readSome(&byte, 1, 0, count)) {
    return false;
  }
  if (count == 0 || byte == '\r' || byte == '\n') {
    return true;
  }
  tooLong = true;
  bool came = true;
  do {
    came = getChar(byte);
  } while (came && byte != '\r' && byte != '\n');
  return came;
}

bool Instrument::getNumber(double &value) {
  if (cancelledBeforeCall()) {
    return false;
  }
  return library_.VdiGetNum(handle_, &value) == 1;
}

bool Instrument::readSome(char *buffer, std::int32_t size,
                          std::int32_t milliseconds, std::int32_t &count) {
  count = 0;
  if (cancelledBeforeCall()) {
    return false;
  }
  return library_.VdiReadSome(handle_, buffer, size, milliseconds, &count) == 1;
}

bool Instrument::setDtr(bool on) {
  return !cancelledBeforeCall() && library_.VdiSetDtr(handle_, on ? 1 : 0) == 1;
}

bool Instrument::setRts(bool on) {
  return !cancelledBeforeCall() && library_.VdiSetRts(handle_, on ? 1 : 0) == 1;
}

bool Instrument::sendBreak(std::int32_t milliseconds) {
  return !cancelledBeforeCall() &&
         library_.VdiBreak(handle_, milliseconds) == 1;
}

bool Instrument::setLine(const std::string &settings) {
  return !cancelledBeforeCall() &&
         library_.VdiSetLine(handle_, settings.c_str()) == 1;
}

// A call begun after Ctrl-C would find no wait to cancel, had it begun
// before the library's cancel came.
bool Instrument::cancelledBeforeCall() {
  cancelled_ = waitInterrupted();
  return cancelled_;
}

std::string Instrument::reason() const {
  if (cancelled_) {
    return "cancelled";
  }
  // Asked twice: once for the size it needs, once to copy it.
  const std::int32_t size = library_.VdiReason(handle_, nullptr, 0);
  if (size <= 1) {
    return "";
  }
  std::vector<char> text(static_cast<std::size_t>(size));
  (void)library_.VdiReason(handle_, text.data(), size);
  return std::string(text.data());
}

} // namespace vovidi::cli
