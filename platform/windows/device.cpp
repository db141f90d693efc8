// The Windows serial port: opened, set to the line, released.
#include "platform/windows/device.h"
#include "platform/windows/port_open.h"
#include "platform/windows/system_message.h"

namespace vovidi::windows_platform {

static_assert(kNoParity == NOPARITY);
static_assert(kOddParity == ODDPARITY);
static_assert(kEvenParity == EVENPARITY);
static_assert(kMarkParity == MARKPARITY);
static_assert(kSpaceParity == SPACEPARITY);
static_assert(kOneStopBit == ONESTOPBIT);
static_assert(kOne5StopBits == ONE5STOPBITS);
static_assert(kTwoStopBits == TWOSTOPBITS);
static_assert(kDtrDisable == DTR_CONTROL_DISABLE);
static_assert(kDtrEnable == DTR_CONTROL_ENABLE);
static_assert(kDtrHandshake == DTR_CONTROL_HANDSHAKE);
static_assert(kRtsDisable == RTS_CONTROL_DISABLE);
static_assert(kRtsEnable == RTS_CONTROL_ENABLE);
static_assert(kRtsHandshake == RTS_CONTROL_HANDSHAKE);
static_assert(kMaxDword == MAXDWORD);

// The time-outs are set whatever the settings did: a port kept open with
// settings refused must not keep time-outs of its driver's under which a
// read waits for ever. Only what the port took is recorded as applied.
// SetCommState succeeds on some drivers that keep another value of a field
// (Wine sets a rate on a pseudo-terminal only if the terminal interface
// names it), so the record is read back.
platform::Configured SerialPort::takeLine(const platform::LineSettings &line,
                                          const ModemLevels &levelsAsked,
                                          platform::LineRefusal &refusal) {
  using platform::Configured;
  DCB dcb;
  DCB readBack;
  bool applied = readDeviceSettings(handle, dcb);
  if (applied) {
    applyLineSettings(dcb, line, levelsAsked);
    applied = SetCommState(handle, &dcb) != 0 &&
              readDeviceSettings(handle, readBack) &&
              lineSettingsTook(readBack, dcb);
  }
  if (applied) {
    watchesDsr = platform::watchesDsr(line.handshake);
    watchesCts = platform::usesRtsCts(line.handshake);
    levels = levelsAsked;
  } else if (readDeviceSettings(handle, readBack)) {
    refusal.kept = lineSettingsHeld(readBack, line);
  }
  // What the port took shows in timeoutsSet.
  setTimeouts(kLongestReadWaitMs, kWriteTimeoutMs);
  if (applied) {
    return Configured::Applied;
  }
  return timeoutsSet ? Configured::Refused : Configured::Unusable;
}

platform::Configured SerialPort::configure(const platform::LineSettings &line,
                                           const platform::Deadline &,
                                           platform::LineRefusal &refusal) {
  return takeLine(line, ModemLevels{}, refusal);
}

// A handshake newly chosen finds its line raised, as the open leaves it,
// and leaves it raised when another is chosen.
platform::Configured SerialPort::changeLine(const platform::LineSettings &line,
                                            const platform::Deadline &,
                                            platform::LineRefusal &refusal) {
  ModemLevels levelsAsked = levels;
  if (platform::watchesDsr(line.handshake) && !watchesDsr) {
    levelsAsked.dtrRaised = true;
  }
  if (platform::usesRtsCts(line.handshake) && !watchesCts) {
    levelsAsked.rtsRaised = true;
  }
  return takeLine(line, levelsAsked, refusal);
}

void SerialPort::setTimeouts(DWORD readMs, DWORD writeMs) {
  if (timeoutsSet && readMs == readWaitMs && writeMs == writeTimeoutMs) {
    return;
  }
  COMMTIMEOUTS record;
  applyTimeouts(record, readMs, writeMs);
  if (SetCommTimeouts(handle, &record)) {
    readWaitMs = readMs;
    writeTimeoutMs = writeMs;
    timeoutsSet = true;
  }
}

namespace {

// The escape function's request, with why it failed where it did.
bool escape(HANDLE handle, DWORD function, std::string &why) {
  if (EscapeCommFunction(handle, function) != 0) {
    return true;
  }
  why = systemMessage(GetLastError());
  return false;
}

} // namespace

bool SerialPort::setModemLine(platform::ModemLine line, bool raised,
                              const platform::Deadline &, std::string &why) {
  const bool dtr = line == platform::ModemLine::Dtr;
  const DWORD function =
      dtr ? (raised ? SETDTR : CLRDTR) : (raised ? SETRTS : CLRRTS);
  if (!escape(handle, function, why)) {
    return false;
  }
  (dtr ? levels.dtrRaised : levels.rtsRaised) = raised;
  return true;
}

bool SerialPort::setBreak(bool on, const platform::Deadline &,
                          std::string &why) {
  return escape(handle, on ? SETBREAK : CLRBREAK, why);
}

bool SerialPort::close() { return CloseHandle(handle) != 0; }

} // namespace vovidi::windows_platform

namespace vovidi::platform {

// Input that waited in the driver before the port was opened belongs to
// someone else's exchange.
Device *openSerialPort(const char *name, std::string &why) {
  using namespace windows_platform;
  const HANDLE handle = openSerialHandle(name, why);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  (void)PurgeComm(handle, PURGE_RXCLEAR);
  DWORD lines = 0;
  return new SerialPort(handle, GetCommModemStatus(handle, &lines) != 0);
}

} // namespace vovidi::platform
