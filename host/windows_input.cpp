// Input from the Windows serial device. The port's time-out record lets a
// read wait in the driver for its first byte, so the thread sleeps in the
// system until a byte arrives or the read's wait runs out, and a byte that
// is there is still taken at once, by one request.
#include "host/windows_device.h"

namespace vovidi::platform {

namespace settings = windows;

namespace {

// A pulled-out adapter answers every request with an error. Under Wine a
// hung-up terminal's read does not fail but spins through its wait; only a
// status request tells that it is gone.
bool answersStatus(const Device &device) {
  DWORD errors = 0;
  COMSTAT status;
  return ClearCommError(device.handle, &errors, &status) != 0;
}

} // namespace

// The read waits at most a second, so that the calendar clock is looked at
// again within a second whatever the clock is set to.
std::optional<unsigned char> readByte(Device &device, std::int64_t deadline) {
  settings::setTimeouts(
      device,
      device.mayBeGone
          ? settings::kShortestReadWaitMs
          : settings::readWaitMs(settings::millisecondsUntil(deadline)),
      device.writeTimeoutMs);
  unsigned char received = 0;
  DWORD count = 0;
  const bool answered =
      ReadFile(device.handle, &received, 1, &count, nullptr) != 0;
  if (count == 1) {
    device.mayBeGone = false;
    return received;
  }
  device.mayBeGone = !answered || !answersStatus(device);
  return std::nullopt;
}

// After a read that waited, the wait has been had. A device that may be
// gone, or none at all, gets a sleep in slices instead, so that neither
// spins through the wait.
void waitForInput(Device *device, std::int64_t deadline) {
  if (device != nullptr && !device->mayBeGone) {
    return;
  }
  Sleep(settings::sleepMs(settings::millisecondsUntil(deadline)));
}

} // namespace vovidi::platform
