// The instrument a session talks to, through the library's handle
// interface: no boxes, and the library's own reason for every failure.
#pragma once

#include <cstdint>
#include <string>

#include "tools/loader/library.h"

namespace vovidi::cli {

class Instrument {
public:
  explicit Instrument(const InstrumentFunctions &library) : library_(library) {}
  ~Instrument();
  Instrument(const Instrument &) = delete;
  Instrument &operator=(const Instrument &) = delete;

  // Each returns whether the library's call succeeded; reason() then says
  // why it did not. After Ctrl-C each fails as cancelled.
  bool openPort(const std::string &port, const std::string &mode);
  bool closePort();
  bool put(const std::string &text);
  bool getChar(char &byte);
  // One line into buffer, NUL-terminated; length is the count stored.
  bool getLine(char *buffer, std::int32_t size, std::int32_t &length);
  // One line into buffer as getLine reads it; a line longer than size - 1
  // bytes has its rest read and dropped, up to and with its CR or LF, so
  // that the next line read is the next reply, and is tooLong.
  bool getWholeLine(char *buffer, std::int32_t size, std::int32_t &length,
                    bool &tooLong);
  bool getNumber(double &value);
  // What has arrived, waiting at most milliseconds for its first byte:
  // count is 0 after silence, which is no failure.
  bool readSome(char *buffer, std::int32_t size, std::int32_t milliseconds,
                std::int32_t &count);
  // The line controls, and the line changed in place by a mode string's
  // settings ("baud=19200").
  bool setDtr(bool on);
  bool setRts(bool on);
  bool sendBreak(std::int32_t milliseconds);
  bool setLine(const std::string &settings);

  // Why the last call failed, in the library's words (for a failed open,
  // why this thread's open failed).
  std::string reason() const;

  std::int32_t handle() const { return handle_; }
  const InstrumentFunctions &library() const { return library_; }

private:
  bool cancelledBeforeCall();

  const InstrumentFunctions &library_;
  std::int32_t handle_ = 0;
  bool cancelled_ = false; // the last call was refused after Ctrl-C
};

} // namespace vovidi::cli
