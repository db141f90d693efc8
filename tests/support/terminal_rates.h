// The rates a terminal is set to as the kernel's own record has them, any
// rate included. Its header clashes with <termios.h>, so this stands alone.
#pragma once

#include <cstdint>

// False when the record cannot be read.
bool readTerminalRates(int fd, std::uint32_t &inputRate,
                       std::uint32_t &outputRate);
