// The simulated instrument at the far end of a serial line: it takes the
// host's bytes at the line's pace, answers each line after its delay, sends
// the reply at the pace, and drops its handshake lines when told to. It
// calls nothing of the system: the caller says what time it is, in
// nanoseconds on any clock that does not go back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/responder.h"

namespace vovidi::sim {

using Nanoseconds = std::int64_t;

class Instrument {
public:
  // The line opens at `now`, idle, with DSR and CTS on.
  Instrument(DeviceModel device, Nanoseconds now);

  // The host hands these bytes to the line at `now`; they reach the
  // instrument one after another at the pace, after what is still on its
  // way.
  void send(const unsigned char *bytes, std::size_t length, Nanoseconds now);

  // The reply bytes that have reached the host by `now`, at most `room`,
  // taken in order.
  std::size_t receive(unsigned char *out, std::size_t room, Nanoseconds now);

  // When the next byte reaches the host, or a line changes; none while
  // nothing is on its way. A waiting host sleeps until then.
  std::optional<Nanoseconds> nextChange(Nanoseconds now);

  bool dsr(Nanoseconds now);
  bool cts(Nanoseconds now);

  // Whether the host's bytes have all crossed the line.
  bool sent(Nanoseconds now);

  // What the instrument noticed (an unknown command, a value out of its
  // limits), one line each, taken.
  std::vector<std::string> takeNotes();

  // The time one byte takes on the line: its frame's bits (10 for 8N1) at
  // the baud rate; 0 with the pace off.
  Nanoseconds byteTime() const;

  // The line the host set its port to, in place of the device's own rate
  // and 8N1: the rate, and the half bit times a byte takes with its frame.
  // Bytes handed over from now on cross at that pace.
  void setLine(unsigned baud, unsigned halfBitsPerByte);

private:
  void advance(Nanoseconds now);
  // Sends the answer to the line that ended at `at`, after its delay.
  void respond(Answer answer, Nanoseconds at);
  void queueReply(std::string bytes, Nanoseconds from);
  std::string noiseLine();

  Responder responder_;
  bool pace_;
  unsigned baud_;
  unsigned halfBitsPerByte_ = 20;
  // The host's bytes on their way in, each with when it has arrived.
  std::deque<std::pair<Nanoseconds, unsigned char>> inbound_;
  Nanoseconds inboundFree_;
  // The reply bytes on their way out.
  std::deque<std::pair<Nanoseconds, unsigned char>> outbound_;
  Nanoseconds outboundFree_;
  std::string line_;
  bool lineTooLong_ = false;
  bool endedAtCr_ = false; // the last line ended at a CR without its LF
  Nanoseconds dsrOffFrom_ = 0, dsrOffUntil_ = 0;
  Nanoseconds ctsOffFrom_ = 0, ctsOffUntil_ = 0;
  std::vector<std::string> notes_;
  std::uint32_t noise_ = 12345;
};

} // namespace vovidi::sim
