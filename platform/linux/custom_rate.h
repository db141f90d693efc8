// A rate the terminal interface has no speed constant for (250000 baud,
// say), set and read through the kernel's own settings record. Its header
// cannot be included beside <termios.h>, so these live in a file of their
// own.
#pragma once

#include <cstdint>

namespace vovidi::linux_platform {

// Sets both directions of the terminal to the rate, every other setting
// kept; false when the kernel refused.
bool setCustomRate(int fd, std::uint32_t baudRate);

// The rates the terminal is set to; false when they cannot be read.
bool readRates(int fd, std::uint32_t &inputRate, std::uint32_t &outputRate);

} // namespace vovidi::linux_platform
