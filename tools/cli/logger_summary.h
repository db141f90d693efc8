// What the logger says at the end of a run, on standard error: a line per
// column with its lowest, mean and highest reading and how many it read,
// and how many rounds no instrument could take.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/chart_svg.h"

namespace vovidi::logger {

std::string summary(const std::vector<chart::Series> &columns, long missed);

} // namespace vovidi::logger
