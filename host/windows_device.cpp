// The Windows serial device: opened, set to the line, released.
#include "host/windows_device.h"
#include "host/windows_port_name.h"

namespace vovidi::platform {

namespace settings = windows;

static_assert(settings::kNoParity == NOPARITY);
static_assert(settings::kOneStopBit == ONESTOPBIT);
static_assert(settings::kDtrHandshake == DTR_CONTROL_HANDSHAKE);
static_assert(settings::kRtsEnable == RTS_CONTROL_ENABLE);
static_assert(settings::kRtsHandshake == RTS_CONTROL_HANDSHAKE);
static_assert(settings::kMaxDword == MAXDWORD);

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

// Input that waited in the driver before the port was opened belongs to
// someone else's exchange.
Device *openDevice(const char *name) {
  const HANDLE handle = CreateFileA(
      windows::deviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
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
  return new Device{handle, GetCommModemStatus(handle, &lines) != 0};
}

// The time-outs are set whatever the settings did: a port kept open with
// settings refused must not keep time-outs of its driver's under which a
// read waits for ever. Only what the port took is recorded as applied.
Configured configureDevice(Device &device, bool rtsCtsMode) {
  DCB dcb;
  bool applied = readDeviceSettings(device.handle, dcb);
  if (applied) {
    settings::applyLineSettings(dcb, rtsCtsMode);
    applied = SetCommState(device.handle, &dcb) != 0;
  }
  if (applied) {
    device.rtsCtsMode = rtsCtsMode;
  }
  // What the port took shows in device.timeoutsSet.
  settings::setTimeouts(device, settings::kLongestReadWaitMs,
                        settings::kWriteTimeoutMs);
  if (applied) {
    return Configured::Applied;
  }
  return device.timeoutsSet ? Configured::Refused : Configured::Unusable;
}

void settings::setTimeouts(Device &device, DWORD readMs, DWORD writeMs) {
  if (device.timeoutsSet && readMs == device.readWaitMs &&
      writeMs == device.writeTimeoutMs) {
    return;
  }
  COMMTIMEOUTS record;
  applyTimeouts(record, readMs, writeMs);
  if (SetCommTimeouts(device.handle, &record)) {
    device.readWaitMs = readMs;
    device.writeTimeoutMs = writeMs;
    device.timeoutsSet = true;
  }
}

bool closeDevice(Device *device) {
  const bool released = CloseHandle(device->handle) != 0;
  delete device;
  return released;
}

} // namespace vovidi::platform
