// The kernel's settings record, which carries any rate: only its own
// headers here, which clash with <termios.h>.
#include "platform/linux/custom_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vovidi::linux_platform {

bool setCustomRate(int fd, std::uint32_t baudRate) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  // The input rate follows the output rate's bits (IBSHIFT) being BOTHER
  // too, so that both take the numbers below.
  t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER |
              (BOTHER << IBSHIFT);
  t.c_ispeed = baudRate;
  t.c_ospeed = baudRate;
  return ioctl(fd, TCSETS2, &t) == 0;
}

bool readRates(int fd, std::uint32_t &inputRate, std::uint32_t &outputRate) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  inputRate = t.c_ispeed;
  outputRate = t.c_ospeed;
  return true;
}

} // namespace vovidi::linux_platform
