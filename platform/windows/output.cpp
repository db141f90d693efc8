// Output to the Windows serial device.
#include "platform/windows/device.h"

namespace vovidi::windows_platform {

namespace {

// The wait before a write, where the device tells its modem lines; where it
// cannot (Wine on a pseudo-terminal, some adapters) the write goes ahead.
bool holdsOutputBack(const SerialPort &device) {
  DWORD lines = 0;
  if (!device.reportsModemLines || !GetCommModemStatus(device.handle, &lines)) {
    return false;
  }
  const bool dsrOff = device.watchesDsr && (lines & MS_DSR_ON) == 0;
  const bool ctsOff = device.watchesCts && (lines & MS_CTS_ON) == 0;
  return dsrOff || ctsOff;
}

bool isWriteTimeout(DWORD error) {
  return error == ERROR_TIMEOUT || error == WAIT_TIMEOUT ||
         error == ERROR_SEM_TIMEOUT;
}

} // namespace

// A synchronous write: it returns once the device has taken the bytes, or
// once the write time-out has passed, with what it took by then. Requests
// are small, so that progress shows within the time-out.
std::optional<std::size_t>
SerialPort::writeSome(const unsigned char *bytes, std::size_t length,
                      const platform::Deadline &deadline) {
  if (holdsOutputBack(*this)) {
    return 0;
  }
  const std::int64_t leftMs = deadline.millisecondsLeft();
  if (leftMs <= 0) {
    return 0;
  }
  // A request held back by the device ends after the record's write
  // time-out, so it may never outlast the send path's wait.
  setTimeouts(readWaitMs, windows_platform::writeTimeoutMs(leftMs));
  // Half a second of the line at 9600 baud: well within the time-out.
  constexpr std::size_t kLargestRequest = 512;
  const DWORD request =
      static_cast<DWORD>(length < kLargestRequest ? length : kLargestRequest);
  DWORD written = 0;
  if (!WriteFile(handle, bytes, request, &written, nullptr) &&
      !isWriteTimeout(GetLastError())) {
    return std::nullopt;
  }
  return written;
}

void SerialPort::waitForOutput(const platform::Deadline &) {
  constexpr DWORD kModemPollMs = 10;
  Sleep(kModemPollMs);
}

// A request that ended by its time-out is complete, but a driver or an
// adapter may still hold bytes of it in a buffer of its own.
void SerialPort::abandonOutput() {
  (void)PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

} // namespace vovidi::windows_platform
