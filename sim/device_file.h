// Reading a device description: pyvisa-sim's device files (YAML, spec 1.0
// and 1.1, with this library's additions under `vovidi` keys), the
// tab-separated table, and the built-in multimeter.
#pragma once

#include <stdexcept>
#include <string>

#include "sim/model.h"

namespace vovidi::sim {

// Why a description cannot be used: the file, the line, the key and the
// reason, as one line ("meter.yaml:12: devices/dmm/properties/volt/specs:
// unknown key 'mni'").
class DescriptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest file read: a description is a few kilobytes, a table may
// hold replies of a few megabytes.
inline constexpr std::size_t kLargestFile = 16 << 20;

// The device the resource name chooses (its entry under `resources`), or
// the file's first device when the name is empty. `source` names the file
// in messages. Throws DescriptionError.
Device readDeviceFile(const std::string &text, const std::string &source,
                      const std::string &resource);

// One "command<TAB>reply" a line; '#' starts a comment, an empty reply is
// none. A command given twice keeps its first reply; `warnings` gets a line.
Device readTable(const std::string &text, const std::string &source,
                 std::vector<std::string> &warnings);

// The built-in bench multimeter.
Device builtInMultimeter();
// Its description, in the file format.
extern const char kBuiltInMultimeter[];

// What `sim:` names after its prefix: nothing (the built-in multimeter), a
// device file (.yaml or .yml) with an optional "#RESOURCE", or a table.
// Throws DescriptionError, also for a file that cannot be read.
Device readDescription(const std::string &name,
                       std::vector<std::string> &warnings);

} // namespace vovidi::sim
