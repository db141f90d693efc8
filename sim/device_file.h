// Reading a device description, whichever form it takes: pyvisa-sim's
// device files (sim/device_schema.h), the tab-separated table
// (sim/reply_table.h), and the built-in multimeter.
#pragma once

#include <string>
#include <vector>

#include "sim/description_error.h"
#include "sim/device_schema.h"
#include "sim/model.h"
#include "sim/reply_table.h"

namespace vovidi::sim {

// The largest file read: a description is a few kilobytes, a table may
// hold replies of a few megabytes.
inline constexpr std::size_t kLargestFile = 16 << 20;

// The built-in bench multimeter.
DeviceModel builtInMultimeter();
// Its description, in the file format.
extern const char kBuiltInMultimeter[];

// What `sim:` names after its prefix: nothing (the built-in multimeter), a
// device file (.yaml or .yml) with an optional "#RESOURCE", or a table.
// Throws DescriptionError, also for a file that cannot be read.
DeviceModel readDescription(const std::string &name,
                            std::vector<std::string> &warnings);

} // namespace vovidi::sim
