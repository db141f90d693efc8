// The serial port: the device the link code opens for a port's name, set
// to the line the host chose (platform/line.h). Each platform implements it in
// files of its own (platform/linux/, platform/windows/: the device, its input
// and its output).
#pragma once

#include <string>

#include "platform/device.h"

namespace vovidi::platform {

// Opens the named serial port for exclusive reading and writing, with
// input that arrived before now discarded. Null when it is absent, in use,
// or not a serial device (a file, a pipe, the null device), with the reason
// in `why`: "no such port", "not a serial port", "in use by another
// program", "permission denied", or the system's words.
Device *openSerialPort(const char *name, std::string &why);

} // namespace vovidi::platform
