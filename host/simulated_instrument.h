// The simulated instrument: the device the link code opens for a port whose
// name begins with "sim:", standing beside the serial port behind
// host/device.h. Its engine is a module of its own (sim/module.h), loaded
// from beside the library at the first such open.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "host/device.h"

namespace vovidi::platform {

inline constexpr char kSimulatedPortPrefix[] = "sim:";

// Whether the port's name asks for a simulated instrument.
inline bool isSimulatedPort(const char *name) {
  return std::strncmp(name, kSimulatedPortPrefix,
                      sizeof kSimulatedPortPrefix - 1) == 0;
}

// Opens the instrument that `description` (the name after "sim:") stands
// for: nothing for the built-in multimeter, else a device file's path with
// an optional "#RESOURCE". Null when it cannot be had, with the reason in
// `why` (the module missing, or the file, line and key it fails on).
Device *openSimulatedInstrument(const char *description, std::string &why);

// What the simulated line needs of the process: a clock that does not go
// back, and a short sleep that ends at the calendar deadline (whole
// seconds) at the latest. Each platform implements them in its process
// file.
std::int64_t steadyNanoseconds();
void sleepAtMost(std::int64_t nanoseconds, std::int64_t deadline);

} // namespace vovidi::platform
