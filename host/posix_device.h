// What the POSIX platform files share: the device as they hold it, and the
// steps that one concern takes for another.
#pragma once

#include <cstddef>

#include <termios.h>

#include "host/platform.h"
#include "host/posix_dsr_watch.h"

namespace vovidi::platform {

static_assert(kBaudRate == 9600 && kDataBits == 8, "B9600 and CS8");

struct Device {
  int fd;
  // Wakes a wait for input at its deadline on the calendar clock, and when
  // the clock is set.
  int deadlineTimer;
  // What the terminal was set to before, put back when it is closed.
  termios original;
  // Found out once, at open: whether the device can tell DSR and CTS.
  bool reportsModemLines;
  posix::DsrWatch dsr;
  bool rtsCtsMode = false;
  // The far end hung up (a pseudo-terminal's master closed, an adapter
  // unplugged): input will never come again, so a wait only waits, and the
  // device is asked nothing more (on an adapter being pulled out, a line
  // query can wait five seconds for its USB transfer).
  bool hungUp = false;
  // The write under way: how many of its bytes the kernel still holds in
  // its output queue. Back to 0 when the write is done or abandoned.
  std::size_t outputInKernel = 0;
};

namespace posix {

// The input queue may hold bytes that came in while DSR was off: dropped.
// A look at the lines before a write is a look for the input rule too.
void dropInput(Device &device, bool dsrOn);

// The bytes in the kernel's output queue; 0 where the driver cannot say.
std::size_t queuedOutput(int fd);

} // namespace posix

} // namespace vovidi::platform
