// The serial port: the device the link code opens for a port's name, set
// to one line. Each platform implements it in files of its own
// (host/linux/, host/windows/: the device, its input and its output).
#pragma once

#include <cstdint>

#include "host/device.h"

namespace vovidi::platform {

// The line every port is set to: 9600 baud, 8 data bits, no parity, one
// stop bit, DTR/DSR handshake, and RTS/CTS handshake or a raised RTS.
inline constexpr std::uint32_t kBaudRate = 9600;
inline constexpr std::uint8_t kDataBits = 8;

// Opens the named serial port for exclusive reading and writing, with
// input that arrived before now discarded. Null when it is absent, in use,
// or not a serial device (a file, a pipe, the null device).
Device *openSerialPort(const char *name);

} // namespace vovidi::platform
