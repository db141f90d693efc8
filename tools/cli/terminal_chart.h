// The live chart the logger draws on a terminal: for each query a legend
// line, then its last readings as bars of block characters.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/chart_svg.h"

namespace vovidi::chart {

// The lines of the chart, each at most `columns` characters wide: per
// series a legend (its name, last reading, lowest and highest shown), then
// `rows` lines of bars of its last `columns` readings, each scaled between
// the lowest and the highest of them. A reading that is no number is a gap.
std::vector<std::string> terminalChart(const std::vector<Series> &series,
                                       int columns, int rows);

} // namespace vovidi::chart
