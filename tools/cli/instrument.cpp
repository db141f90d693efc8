#include "tools/cli/instrument.h"

#include <vector>

#include "tools/cli/interrupt.h"

namespace vovidi::cli {

Instrument::~Instrument() {
  if (handle_ != 0) {
    (void)library_.VdiClose(handle_);
  }
}

bool Instrument::open(const std::string &port, const std::string &mode) {
  // A network port connects within the wait, which Ctrl-C may cut short
  // only once there is a handle to cancel: until then it ends vovidi.
  handle_ = library_.VdiOpen(port.c_str(), mode.c_str());
  return handle_ != 0;
}

bool Instrument::close() {
  const std::int32_t handle = handle_;
  handle_ = 0;
  return library_.VdiClose(handle) == 1;
}

bool Instrument::put(const std::string &text) {
  const WaitUnderWay waiting;
  return library_.VdiPut(handle_, text.c_str()) == 1;
}

bool Instrument::getChar(char &byte) {
  const WaitUnderWay waiting;
  return library_.VdiGetChar(handle_, &byte) == 1;
}

bool Instrument::getLine(char *buffer, std::int32_t size,
                         std::int32_t &length) {
  const WaitUnderWay waiting;
  return library_.VdiGetLine(handle_, buffer, size, &length) == 1;
}

bool Instrument::getNumber(double &value) {
  const WaitUnderWay waiting;
  return library_.VdiGetNum(handle_, &value) == 1;
}

std::string Instrument::reason() const {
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
