// What the Windows platform files share: the serial port as they hold it,
// and its time-out record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/serial_port.h"
#include "platform/windows/line_settings.h"
#include "platform/windows/waits.h"

namespace vovidi::windows_platform {

// The port and what the platform knows of it; opened and configured in
// device.cpp, read in input.cpp, written in output.cpp.
struct SerialPort final : platform::Device {
  SerialPort(HANDLE opened, bool modemLines)
      : handle(opened), reportsModemLines(modemLines) {}

  platform::Configured configure(const platform::LineSettings &line,
                                 const platform::Deadline &deadline,
                                 platform::LineRefusal &refusal) override;
  platform::Configured changeLine(const platform::LineSettings &line,
                                  const platform::Deadline &deadline,
                                  platform::LineRefusal &refusal) override;
  std::optional<unsigned char>
  readByte(const platform::Deadline &deadline) override;
  bool gone() const override { return mayBeGone; }
  bool readsWait() const override { return true; }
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

  // Sets the port to the line, with the modem lines it leaves to the host
  // at those levels, and its time-outs, and checks what it took: what
  // configure and changeLine both do.
  platform::Configured takeLine(const platform::LineSettings &line,
                                const ModemLevels &levelsAsked,
                                platform::LineRefusal &refusal);

  // Puts the two into the port's time-out record, asking nothing of the
  // port when the record holds them already.
  void setTimeouts(DWORD readMs, DWORD writeMs);

  HANDLE handle;
  // Found out once, at open: whether the device tells its modem lines.
  // Where it cannot (Wine on a pseudo-terminal), every request for them
  // would fail again, and under Wine cost a call to its server.
  bool reportsModemLines = false;
  // What the handshake of the line last taken watches before a write. Until
  // a line is taken, today's default.
  bool watchesDsr = true;
  bool watchesCts = false;
  // Where DTR and RTS stand while the handshake leaves them to the host,
  // as the line last taken and the host's requests since left them.
  ModemLevels levels;
  // The port's time-out record as last set: how long a read waits for its
  // first byte, and after how long a write request ends. Until the port has
  // taken a record once, every request tries to set one.
  DWORD readWaitMs = kLongestReadWaitMs;
  DWORD writeTimeoutMs = kWriteTimeoutMs;
  bool timeoutsSet = false;
  // The last read failed, or found nothing on a device whose status could
  // not be read: the device may be gone (an adapter pulled out). Its reads
  // then wait no longer than they must, and the waits between them sleep.
  bool mayBeGone = false;
};

} // namespace vovidi::windows_platform
