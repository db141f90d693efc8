// A device as the link code talks to it, whatever stands behind it: a
// serial port (platform/serial_port.h), or another kind the port's name picks.
// The link code keeps the pointer an open gave it until it closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/line.h"

namespace vovidi::platform {

// What configuring a device came to.
enum class Configured {
  Applied, // the line settings, and the time-outs that bound every wait
  Refused, // the line settings were refused; the waits are still bounded
  // Neither took: nothing would bound a read or a write on it, so it must
  // not be kept open.
  Unusable,
};

// Why a device did not take the line it was asked for.
struct LineRefusal {
  // The line the device holds instead, as far as it can read it back: a
  // setting it cannot read back stands as asked. None when it cannot tell.
  std::optional<LineSettings> kept;
  // Its own words, when it has more to say than which setting it kept.
  std::string why;
};

// The output lines a port may have of its own.
enum class ModemLine : std::uint8_t { Dtr, Rts };

// Why a port that has none (a pseudo-terminal, a simulated instrument, a
// raw network port) sets no modem line and sends no break.
inline constexpr char kNoModemLines[] = "the port has no modem lines";

class Device {
public:
  virtual ~Device() = default;

  // Sets up a device just opened for the line: its rate, frame and
  // handshake (which modem lines are raised and which are watched), with
  // both DTR and RTS raised and, on a device server, whatever else its
  // open takes. Keeps every setting of the device that the line does not
  // name; checks what the device took where the platform can read it back;
  // waits for a device server's answers at most until the deadline. On a
  // refusal, what it holds instead goes into refusal.
  virtual Configured configure(const LineSettings &line,
                               const Deadline &deadline,
                               LineRefusal &refusal) = 0;

  // Changes the line of a device already set up, as configure would set
  // it, but sends the line's own settings alone: nothing received or held
  // for sending is dropped, and each modem line stays as the host last set
  // it, but for the one a newly chosen handshake drives, which is raised
  // as at the open.
  virtual Configured changeLine(const LineSettings &line,
                                const Deadline &deadline,
                                LineRefusal &refusal) = 0;

  // Reads one byte. One that has arrived is taken at once, by this request
  // alone, and nothing is read ahead. With none there, a device whose reads
  // can wait for input (Windows) waits in the read for the first byte, at
  // most a second and never past the deadline; the others return at once,
  // and do not look at the deadline. None when no byte came, the
  // device is gone, or the read failed.
  virtual std::optional<unsigned char> readByte(const Deadline &deadline) = 0;

  // Whether the device has gone for good (a connection lost, a terminal
  // hung up, an adapter pulled out): a read that finds nothing then is no
  // silence, as no byte will come again.
  virtual bool gone() const = 0;

  // Whether readByte itself may wait for a byte (Windows) rather than
  // return at once: a wait that a cancel must end then reads in slices.
  virtual bool readsWait() const = 0;

  // Returns when a byte may have arrived, when the deadline passes, or when
  // the calendar clock is set (which moves a deadline on that clock); at
  // once where the read has just waited itself. A device that is gone
  // sleeps towards the deadline instead, as a wait with no device does
  // (platform/clock.h).
  virtual void waitForInput(const Deadline &deadline) = 0;

  // Hands the device what it takes of the bytes, waiting for it at most
  // until the deadline: the count taken, 0 while it holds output back, or
  // none when the write failed.
  virtual std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                               std::size_t length,
                                               const Deadline &deadline) = 0;

  // Returns when the device may take more output, after a short while, or
  // at the deadline at the latest.
  virtual void waitForOutput(const Deadline &deadline) = 0;

  // A write that failed part-way is given up: whatever of it the device
  // still holds, and would send once it takes output again, is dropped.
  virtual void abandonOutput() = 0;

  // Whether the device has modem lines of its own to set: a serial port
  // that can tell them, a device server's port. The two requests below are
  // made only of a device that has them.
  virtual bool hasModemLines() const = 0;

  // Raises or drops an output line, waiting for a device server's answer
  // at most until the deadline. False, with why, where the device did not
  // set it.
  virtual bool setModemLine(ModemLine line, bool raised,
                            const Deadline &deadline, std::string &why) = 0;

  // Puts the line into the break state (held at space) or takes it out.
  // False, with why, where the device cannot.
  virtual bool setBreak(bool on, const Deadline &deadline,
                        std::string &why) = 0;

  // Releases what the device holds of the system, whatever the answer;
  // the link code then deletes it. False when the system reported that it
  // could not be released.
  virtual bool close() = 0;
};

} // namespace vovidi::platform
