// What the Linux platform files share: the serial port as they hold it, and
// the steps that one concern takes for another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <termios.h>

#include "platform/linux/dsr_watch.h"
#include "platform/serial_port.h"

namespace vovidi::linux_platform {

// The terminal and what the platform knows of it; opened and configured in
// device.cpp, read in input.cpp, written in output.cpp.
struct SerialPort final : platform::Device {
  SerialPort(int descriptor, int timer, const termios &settingsBefore,
             bool modemLines)
      : fd(descriptor), deadlineTimer(timer), original(settingsBefore),
        reportsModemLines(modemLines) {}

  platform::Configured configure(const platform::LineSettings &line,
                                 const platform::Deadline &deadline,
                                 platform::LineRefusal &refusal) override;
  platform::Configured changeLine(const platform::LineSettings &line,
                                  const platform::Deadline &deadline,
                                  platform::LineRefusal &refusal) override;
  std::optional<unsigned char>
  readByte(const platform::Deadline &deadline) override;
  bool gone() const override { return hungUp; }
  bool readsWait() const override { return false; }
  void waitForInput(const platform::Deadline &deadline) override;
  std::optional<std::size_t>
  writeSome(const unsigned char *bytes, std::size_t length,
            const platform::Deadline &deadline) override;
  void waitForOutput(const platform::Deadline &deadline) override;
  void abandonOutput() override;
  bool hasModemLines() const override { return reportsModemLines; }
  bool setModemLine(platform::ModemLine line, bool raised,
                    const platform::Deadline &deadline,
                    std::string &why) override;
  bool setBreak(bool on, const platform::Deadline &deadline,
                std::string &why) override;
  bool close() override;

  // Sets the terminal to the line and checks what it took, the modem lines
  // apart: what configure and changeLine both do.
  platform::Configured takeLine(const platform::LineSettings &line,
                                platform::LineRefusal &refusal);

  int fd;
  // Wakes a wait for input at its deadline on the calendar clock, and when
  // the clock is set. A deadline on the steady clock is poll's time-out.
  int deadlineTimer;
  // What the terminal was set to before, put back when it is closed.
  termios original;
  // Found out once, at open: whether the device can tell DSR and CTS.
  bool reportsModemLines;
  DsrWatch dsr;
  // What the handshake of the line last taken watches: DSR for output and
  // for input, CTS for output. Until a line is taken, today's default.
  bool watchesDsr = true;
  bool watchesCts = false;
  // The far end hung up (a pseudo-terminal's master closed, an adapter
  // unplugged): input will never come again, so a wait only waits, and the
  // device is asked nothing more (on an adapter being pulled out, a line
  // query can wait five seconds for its USB transfer).
  bool hungUp = false;
  // The write under way: how many of its bytes the kernel still holds in
  // its output queue. Back to 0 when the write is done or abandoned.
  std::size_t outputInKernel = 0;
  // Where a read puts its byte: kept with the port, so that the short way
  // of a read, a byte taken as it is, keeps nothing on the stack.
  unsigned char received = 0;
  // The calendar second the timer is set for, while it has not been read
  // since: a wait for the same deadline needs no new setting. A timer that
  // fired or was cancelled in the meantime is ready, so that wait returns at
  // once and reads it.
  std::optional<std::int64_t> timerDeadline;
};

// The input queue may hold bytes that came in while DSR was off: dropped.
// A look at the lines before a write is a look for the input rule too.
void dropInput(SerialPort &port, bool dsrOn);

// The bytes in the kernel's output queue; 0 where the driver cannot say.
std::size_t queuedOutput(int fd);

} // namespace vovidi::linux_platform
