// The simplest description: a table of literal replies, one
// "command<TAB>reply" a line.
#pragma once

#include <string>
#include <vector>

#include "sim/description_error.h"
#include "sim/model.h"

namespace vovidi::sim {

// '#' starts a comment, an empty reply is none. A command given twice keeps
// its first reply; `warnings` gets a line. Throws DescriptionError.
DeviceModel readTable(const std::string &text, const std::string &source,
                      std::vector<std::string> &warnings);

} // namespace vovidi::sim
