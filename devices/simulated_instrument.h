// The simulated instrument: the device the link code opens for a port whose
// name begins with "sim:" (devices/port_kind.h), standing beside the serial
// port behind platform/device.h. Its engine is a module of its own
// (sim/module.h), loaded from beside the library at the first such open.
#pragma once

#include <string>

#include "platform/device.h"

namespace vovidi::devices {

// Opens the instrument that `description` (the name after "sim:") stands
// for: nothing for the built-in multimeter, else a device file's path with
// an optional "#RESOURCE". Null when it cannot be had, with the reason in
// `why` (the module missing, or the file, line and key it fails on).
platform::Device *openSimulatedInstrument(const char *description,
                                          std::string &why);

} // namespace vovidi::devices
