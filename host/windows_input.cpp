// Input from the Windows serial device.
#include "host/windows_device.h"

namespace vovidi::platform {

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

} // namespace vovidi::platform
