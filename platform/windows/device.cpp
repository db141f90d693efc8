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
static_assert(kDtrEnable == DTR_CONTROL_ENABLE);
static_assert(kDtrHandshake == DTR_CONTROL_HANDSHAKE);
static_assert(kRtsEnable == RTS_CONTROL_ENABLE);
static_assert(kRtsHandshake == RTS_CONTROL_HANDSHAKE);
static_assert(kMaxDword == MAXDWORD);

namespace {

// A driver refuses the whole record for one frame it cannot take (Wine on
// a pseudo-terminal refuses 7 data bits, and the rate with them): the rest
// is set again under the frame it has, so that only what it cannot take
// is left as it was.
void setAroundTheFrame(HANDLE handle, const platform::LineSettings &line) {
  DCB dcb;
  if (!readDeviceSettings(handle, dcb)) {
    return;
  }
  const platform::LineSettings rest =
      platform::withFrameOf(line, lineSettingsHeld(dcb, line));
  if (rest != line) {
    applyLineSettings(dcb, rest);
    (void)SetCommState(handle, &dcb);
  }
}

} // namespace

// The time-outs are set whatever the settings did: a port kept open with
// settings refused must not keep time-outs of its driver's under which a
// read waits for ever. Only what the port took is recorded as applied.
// SetCommState succeeds on some drivers that keep another value of a field
// (Wine sets a rate on a pseudo-terminal only if the terminal interface
// names it), so the record is read back.
platform::Configured SerialPort::configure(const platform::LineSettings &line,
                                           platform::LineRefusal &refusal) {
  using platform::Configured;
  DCB dcb;
  DCB readBack;
  bool applied = readDeviceSettings(handle, dcb);
  if (applied) {
    applyLineSettings(dcb, line);
    applied = SetCommState(handle, &dcb) != 0 &&
              readDeviceSettings(handle, readBack) &&
              lineSettingsTook(readBack, dcb);
  }
  if (applied) {
    watchesDsr = platform::watchesDsr(line.handshake);
    watchesCts = platform::usesRtsCts(line.handshake);
  } else {
    setAroundTheFrame(handle, line);
    if (readDeviceSettings(handle, readBack)) {
      refusal.kept = lineSettingsHeld(readBack, line);
    }
  }
  // What the port took shows in timeoutsSet.
  setTimeouts(kLongestReadWaitMs, kWriteTimeoutMs);
  if (applied) {
    return Configured::Applied;
  }
  return timeoutsSet ? Configured::Refused : Configured::Unusable;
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
  return escape(handle, function, why);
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
