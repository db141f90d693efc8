// The platform layer over the Windows serial device and message box.
#include <windows.h>

#include "host/platform.h"
#include "host/windows_settings.h"

namespace vovidi::platform {

namespace settings = windows;

static_assert(settings::kNoParity == NOPARITY);
static_assert(settings::kOneStopBit == ONESTOPBIT);
static_assert(settings::kDtrHandshake == DTR_CONTROL_HANDSHAKE);
static_assert(settings::kRtsEnable == RTS_CONTROL_ENABLE);
static_assert(settings::kRtsHandshake == RTS_CONTROL_HANDSHAKE);
static_assert(settings::kMaxDword == MAXDWORD);

struct Device {
  HANDLE handle;
  bool rtsCtsMode = false;
  // The write time-out now in the port's record.
  DWORD writeTimeoutMs = settings::kWriteTimeoutMs;
};

namespace {

// The calendar clock, as time() has it but without the C runtime's time
// zone work, which under Wine costs several microseconds a call.
std::int64_t calendarMilliseconds() {
  constexpr std::uint64_t kTicksPerMillisecond = 10'000;
  constexpr std::uint64_t kMillisecondsFrom1601To1970 = 11'644'473'600'000;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerMillisecond -
                                   kMillisecondsFrom1601To1970);
}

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

// The wait before a write, where the device tells its modem lines; where it
// cannot (Wine on a pseudo-terminal, some adapters) the write goes ahead.
bool holdsOutputBack(const Device &device) {
  DWORD lines = 0;
  if (!GetCommModemStatus(device.handle, &lines)) {
    return false;
  }
  const bool dsrOff = (lines & MS_DSR_ON) == 0;
  const bool ctsOff = device.rtsCtsMode && (lines & MS_CTS_ON) == 0;
  return dsrOff || ctsOff;
}

// A request held back by the device ends after the record's write
// time-out, so it may never outlast the send path's wait.
void boundNextWrite(Device &device, DWORD timeoutMs) {
  if (timeoutMs == device.writeTimeoutMs) {
    return;
  }
  COMMTIMEOUTS record;
  settings::applyTimeouts(record);
  record.WriteTotalTimeoutConstant = timeoutMs;
  if (SetCommTimeouts(device.handle, &record)) {
    device.writeTimeoutMs = timeoutMs;
  }
}

bool isWriteTimeout(DWORD error) {
  return error == ERROR_TIMEOUT || error == WAIT_TIMEOUT ||
         error == ERROR_SEM_TIMEOUT;
}

} // namespace

// Input that waited in the driver before the port was opened belongs to
// someone else's exchange.
Device *openDevice(const char *name) {
  const HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  if (!isSerialDevice(handle)) {
    CloseHandle(handle);
    return nullptr;
  }
  (void)PurgeComm(handle, PURGE_RXCLEAR);
  return new Device{handle};
}

// A device that refuses the time-outs still opened: its reads are what
// the driver makes of them.
bool configureDevice(Device &device, bool rtsCtsMode) {
  DCB dcb;
  if (!readDeviceSettings(device.handle, dcb)) {
    return false;
  }
  settings::applyLineSettings(dcb, rtsCtsMode);
  if (!SetCommState(device.handle, &dcb)) {
    return false;
  }
  device.rtsCtsMode = rtsCtsMode;
  COMMTIMEOUTS timeouts;
  settings::applyTimeouts(timeouts);
  device.writeTimeoutMs = settings::kWriteTimeoutMs;
  (void)SetCommTimeouts(device.handle, &timeouts);
  return true;
}

std::optional<unsigned char> readByte(Device &device) {
  unsigned char received = 0;
  DWORD count = 0;
  (void)ReadFile(device.handle, &received, 1, &count, nullptr);
  if (count != 1) {
    return std::nullopt;
  }
  return received;
}

// The read time-outs make every read return at once, so the wait for input
// is a poll of the device.
void waitForInput(Device *, std::int64_t) {}

// A synchronous write: it returns once the device has taken the bytes, or
// once the write time-out has passed, with what it took by then. Requests
// are small, so that progress shows within the time-out.
std::optional<std::size_t> writeSome(Device &device, const unsigned char *bytes,
                                     std::size_t length,
                                     std::int64_t deadline) {
  if (holdsOutputBack(device)) {
    return 0;
  }
  const std::int64_t leftMs = deadline * 1000 - calendarMilliseconds();
  if (leftMs <= 0) {
    return 0;
  }
  boundNextWrite(device, static_cast<DWORD>(leftMs < settings::kWriteTimeoutMs
                                                ? leftMs
                                                : settings::kWriteTimeoutMs));
  // Half a second of the line at 9600 baud: well within the time-out.
  constexpr std::size_t kLargestRequest = 512;
  const DWORD request =
      static_cast<DWORD>(length < kLargestRequest ? length : kLargestRequest);
  DWORD written = 0;
  if (!WriteFile(device.handle, bytes, request, &written, nullptr) &&
      !isWriteTimeout(GetLastError())) {
    return std::nullopt;
  }
  return written;
}

void waitForOutput(Device &, std::int64_t) {
  constexpr DWORD kModemPollMs = 10;
  Sleep(kModemPollMs);
}

// A request that ended by its time-out is complete, but a driver or an
// adapter may still hold bytes of it in a buffer of its own.
void abandonOutput(Device &device) {
  (void)PurgeComm(device.handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

bool closeDevice(Device *device) {
  const bool released = CloseHandle(device->handle) != 0;
  delete device;
  return released;
}

void showMessage(const char *text, const char *caption) {
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
}

std::int64_t calendarSeconds() { return calendarMilliseconds() / 1000; }

} // namespace vovidi::platform
