/*
 * Asks the kernel for a terminal's rates in one ioctl; on failure both outputs keep their values.
 */
#include "tests/support/terminal_rates.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool readTerminalRates(int fd, std::uint32_t &inputRate,
                       std::uint32_t &outputRate) {
  termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  inputRate = t.c_ispeed;
  outputRate = t.c_ospeed;
  return true;
}
