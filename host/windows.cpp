// The platform layer over the Windows serial device and message box.
#include <cstring>

#include <windows.h>

#include "host/host.h"

namespace vovidi::host {

namespace {

static_assert(sizeof(DCB) <= sizeof(DeviceSettings::record));

HANDLE handleOf(const Device &device) {
  return reinterpret_cast<HANDLE>(device.handle);
}

// The wait before a write, where the device tells its modem lines; where it
// cannot (Wine on a pseudo-terminal, some adapters) the write goes ahead.
bool holdsOutputBack(const Device &device) {
  DWORD lines = 0;
  if (!GetCommModemStatus(handleOf(device), &lines)) {
    return false;
  }
  const bool dsrOff = (lines & MS_DSR_ON) == 0;
  const bool ctsOff = device.rtsCtsMode && (lines & MS_CTS_ON) == 0;
  return dsrOff || ctsOff;
}

} // namespace

std::optional<Device> openDevice(const char *name) {
  const HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  Device device;
  device.handle = reinterpret_cast<std::intptr_t>(handle);
  return device;
}

// A device whose settings cannot be read leaves a zeroed record, never
// whatever was on the stack, in the fields that are kept.
void readSettings(const Device &device, DeviceSettings &settings) {
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  (void)GetCommState(handleOf(device), &dcb);
  std::memcpy(settings.record, &dcb, sizeof dcb);
}

bool applySettings(Device &device, DeviceSettings &settings,
                   const LineSettings &line) {
  DCB dcb;
  std::memcpy(&dcb, settings.record, sizeof dcb);
  dcb.BaudRate = line.BaudRate;
  dcb.ByteSize = line.ByteSize;
  dcb.Parity = line.Parity;
  dcb.StopBits = line.StopBits;
  dcb.fBinary = line.fBinary;
  dcb.fParity = line.fParity;
  dcb.fOutxDsrFlow = line.fOutxDsrFlow;
  dcb.fDtrControl = static_cast<DWORD>(line.fDtrControl) & 3u; // two bits
  dcb.fDsrSensitivity = line.fDsrSensitivity;
  dcb.fOutX = line.fOutX;
  dcb.fInX = line.fInX;
  dcb.fNull = line.fNull;
  dcb.fAbortOnError = line.fAbortOnError;
  dcb.fOutxCtsFlow = line.fOutxCtsFlow;
  dcb.fRtsControl = static_cast<DWORD>(line.fRtsControl) & 3u; // two bits
  std::memcpy(settings.record, &dcb, sizeof dcb);
  device.rtsCtsMode = line.fOutxCtsFlow;
  return SetCommState(handleOf(device), &dcb) != 0;
}

bool setTimeouts(const Device &device, const Timeouts &timeouts) {
  COMMTIMEOUTS record;
  record.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  record.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  record.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  record.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  record.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return SetCommTimeouts(handleOf(device), &record) != 0;
}

int readByte(const Device &device, unsigned char *byte) {
  unsigned char received = 0;
  DWORD count = 0;
  (void)ReadFile(handleOf(device), &received, 1, &count, nullptr);
  if (count != 1) {
    return 0;
  }
  *byte = received;
  return 1;
}

// A synchronous write: it returns once the device has taken every byte.
std::int64_t writeSome(const Device &device, const unsigned char *bytes,
                       std::size_t length) {
  if (holdsOutputBack(device)) {
    return 0;
  }
  constexpr std::size_t kLargestRequest = 0x40000000;
  const DWORD request =
      static_cast<DWORD>(length < kLargestRequest ? length : kLargestRequest);
  DWORD written = 0;
  if (!WriteFile(handleOf(device), bytes, request, &written, nullptr)) {
    return -1;
  }
  return static_cast<std::int64_t>(request);
}

void waitForOutput(const Device &device, std::int64_t deadline) {
  (void)device;
  (void)deadline;
  constexpr DWORD kModemPollMs = 10;
  Sleep(kModemPollMs);
}

bool closeDevice(const Device &device) {
  return CloseHandle(handleOf(device)) != 0;
}

void showMessage(const char *text, const char *caption) {
  (void)MessageBoxA(nullptr, text, caption, MB_OK);
}

// The same calendar clock as time(), read once per read attempt; the C
// runtime's time() converts through the time zone on every call, which under
// Wine costs several microseconds a byte.
std::int64_t calendarSeconds() {
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerSecond -
                                   kSecondsFrom1601To1970);
}

} // namespace vovidi::host

// The loader's entry: nothing to set up or tear down.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
