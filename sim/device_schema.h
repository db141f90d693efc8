// The device file: pyvisa-sim's format (YAML, format versions 1.0 and 1.1)
// with this library's additions (sim/additions_schema.h), read into the
// model of one device.
#pragma once

#include <string>

#include "sim/description_error.h"
#include "sim/model.h"

namespace vovidi::sim {

// The device the resource name chooses (its entry under `resources`), or
// the file's first device when the name is empty. `source` names the file
// in messages. Throws DescriptionError.
DeviceModel readDeviceFile(const std::string &text, const std::string &source,
                           const std::string &resource);

} // namespace vovidi::sim
