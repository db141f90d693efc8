// What the logger says at the end of a run, on standard error: a line per
// column with its lowest, mean and highest reading and how many it read,
// and how many rounds were missed, and why.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/chart_svg.h"

namespace vovidi::logger {

// The rounds a run did not take, counted apart by why: every instrument
// was still busy with the round before, or the logger itself woke only
// after the next round's time (a machine too busy to keep the schedule,
// or one that slept).
struct Missed {
  long busy = 0;
  long wokeLate = 0;
};

std::string summary(const std::vector<chart::Series> &columns,
                    const Missed &missed);

} // namespace vovidi::logger
