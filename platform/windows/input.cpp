// Input from the Windows serial device. The port's time-out record lets a
// read wait in the driver for its first byte, so the thread sleeps in the
// system until a byte arrives or the read's wait runs out, and a byte that
// is there is still taken at once, by one request.
#include "platform/clock.h"
#include "platform/windows/device.h"

namespace vovidi::windows_platform {

namespace {

// A pulled-out adapter answers every request with an error. Under Wine a
// hung-up terminal's read does not fail but spins through its wait; only a
// status request tells that it is gone.
bool answersStatus(const SerialPort &device) {
  DWORD errors = 0;
  COMSTAT status;
  return ClearCommError(device.handle, &errors, &status) != 0;
}

} // namespace

// The read waits at most a second, so that the calendar clock is looked at
// again within a second whatever the clock is set to, and never past the
// deadline, on whichever clock it is.
std::optional<unsigned char>
SerialPort::readByte(const platform::Deadline &deadline) {
  setTimeouts(mayBeGone
                  ? kShortestReadWaitMs
                  : windows_platform::readWaitMs(deadline.millisecondsLeft()),
              writeTimeoutMs);
  unsigned char received = 0;
  DWORD count = 0;
  const bool answered = ReadFile(handle, &received, 1, &count, nullptr) != 0;
  if (count == 1) {
    mayBeGone = false;
    return received;
  }
  mayBeGone = !answered || !answersStatus(*this);
  return std::nullopt;
}

// After a read that waited, the wait has been had. A device that may be
// gone gets a sleep in slices instead, as a wait with no device does, so
// that it does not spin through the wait.
void SerialPort::waitForInput(const platform::Deadline &deadline) {
  if (mayBeGone) {
    platform::sleepTowards(deadline);
  }
}

} // namespace vovidi::windows_platform
