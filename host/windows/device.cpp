// The Windows serial port: opened, set to the line, released.
#include "host/windows/device.h"
#include "host/windows/port_name.h"

namespace vovidi::windows {

static_assert(kNoParity == NOPARITY);
static_assert(kOneStopBit == ONESTOPBIT);
static_assert(kDtrHandshake == DTR_CONTROL_HANDSHAKE);
static_assert(kRtsEnable == RTS_CONTROL_ENABLE);
static_assert(kRtsHandshake == RTS_CONTROL_HANDSHAKE);
static_assert(kMaxDword == MAXDWORD);

namespace {

// A record zeroed first, so that a field the system does not fill never
// holds whatever was on the stack.
bool readDeviceSettings(HANDLE handle, DCB &dcb) {
  ZeroMemory(&dcb, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  return GetCommState(handle, &dcb) != 0;
}

// A file, a pipe or the null device opens too; only a character device
// whose settings record can be read is a serial port.
bool isSerialDevice(HANDLE handle) {
  DCB dcb;
  return GetFileType(handle) == FILE_TYPE_CHAR &&
         readDeviceSettings(handle, dcb);
}

} // namespace

// The time-outs are set whatever the settings did: a port kept open with
// settings refused must not keep time-outs of its driver's under which a
// read waits for ever. Only what the port took is recorded as applied.
platform::Configured SerialPort::configure(bool rtsCts) {
  using platform::Configured;
  DCB dcb;
  bool applied = readDeviceSettings(handle, dcb);
  if (applied) {
    applyLineSettings(dcb, rtsCts);
    applied = SetCommState(handle, &dcb) != 0;
  }
  if (applied) {
    rtsCtsMode = rtsCts;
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

bool SerialPort::close() { return CloseHandle(handle) != 0; }

} // namespace vovidi::windows

namespace vovidi::platform {

// Input that waited in the driver before the port was opened belongs to
// someone else's exchange.
Device *openSerialPort(const char *name) {
  using namespace windows;
  const HANDLE handle =
      CreateFileA(deviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  if (!isSerialDevice(handle)) {
    CloseHandle(handle);
    return nullptr;
  }
  (void)PurgeComm(handle, PURGE_RXCLEAR);
  DWORD lines = 0;
  return new SerialPort(handle, GetCommModemStatus(handle, &lines) != 0);
}

} // namespace vovidi::platform
