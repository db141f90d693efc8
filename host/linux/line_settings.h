// The line as a POSIX terminal's settings record has it: set, and checked
// in what the terminal took. Pure, so that both are tested on their own.
#pragma once

#include <termios.h>

#include "host/serial_port.h"

namespace vovidi::linux {

static_assert(platform::kBaudRate == 9600 && platform::kDataBits == 8,
              "B9600 and CS8 below");

// Raw bytes at 9600 8N1. DSR is watched by the library itself, so a modem
// line never means hang-up here. Every flag not named stays as it was.
inline void applyLineSettings(termios &t, bool rtsCtsMode) {
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | CS8;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  t.c_cflag |= CREAD | CLOCAL;
  if (rtsCtsMode) {
    t.c_cflag |= CRTSCTS;
  } else {
    t.c_cflag &= ~CRTSCTS;
  }
  // Reads never block on this descriptor, so VMIN and VTIME need not make
  // them return at once. Left at 1 and 0, as for any raw terminal, the read
  // of one byte measured a little cheaper than with 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// Whether the record read back holds what the line needs: the speed, the
// frame and the handshake asked for.
inline bool lineSettingsTook(const termios &t, bool rtsCtsMode) {
  return cfgetispeed(&t) == B9600 && cfgetospeed(&t) == B9600 &&
         (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & PARENB) == 0 &&
         (t.c_cflag & CSTOPB) == 0 &&
         ((t.c_cflag & CRTSCTS) != 0) == rtsCtsMode;
}

} // namespace vovidi::linux
