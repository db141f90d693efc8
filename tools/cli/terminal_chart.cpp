#include "tools/cli/terminal_chart.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tools/cli/shortest_text.h"

namespace vovidi::chart {

namespace {

// A bar's top in eighths of a character, from none to a full block.
constexpr const char *kEighths[] = {" ",      "\u2581", "\u2582",
                                    "\u2583", "\u2584", "\u2585",
                                    "\u2586", "\u2587", "\u2588"};

// The legend cut to columns bytes; names are mostly ASCII, and a cut name
// only loses its end.
std::string legend(const Series &one, std::size_t first, int columns) {
  std::string text = one.name;
  double lowest = INFINITY, highest = -INFINITY;
  for (std::size_t i = first; i < one.values.size(); ++i) {
    if (isScaled(one.values[i])) {
      lowest = std::min(lowest, one.values[i]);
      highest = std::max(highest, one.values[i]);
    }
  }
  if (!one.values.empty() && std::isfinite(one.values.back())) {
    text += "  " + cli::sixDigits(one.values.back());
  } else if (!one.values.empty()) {
    text += "  (no number)";
  }
  if (std::isfinite(lowest)) {
    text +=
        "  [" + cli::sixDigits(lowest) + " .. " + cli::sixDigits(highest) + "]";
  }
  if (text.size() > static_cast<std::size_t>(columns)) {
    text.resize(static_cast<std::size_t>(columns));
  }
  return text;
}

} // namespace

std::vector<std::string> terminalChart(const std::vector<Series> &series,
                                       int columns, int rows) {
  std::vector<std::string> lines;
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  const int levels = rows * 8;
  for (const Series &one : series) {
    const std::size_t shown =
        std::min(one.values.size(), static_cast<std::size_t>(columns));
    const std::size_t first = one.values.size() - shown;
    lines.push_back(legend(one, first, columns));
    double lowest = INFINITY, highest = -INFINITY;
    for (std::size_t i = first; i < one.values.size(); ++i) {
      if (isScaled(one.values[i])) {
        lowest = std::min(lowest, one.values[i]);
        highest = std::max(highest, one.values[i]);
      }
    }
    // Each reading's height in eighths: the lowest one eighth, so that it
    // shows; all alike, half the height; an overload the whole height,
    // over the scale of the others.
    std::vector<int> heights;
    for (std::size_t i = first; i < one.values.size(); ++i) {
      const double value = one.values[i];
      if (!std::isfinite(value)) {
        heights.push_back(0);
      } else if (!isScaled(value)) {
        heights.push_back(levels);
      } else if (highest == lowest) {
        heights.push_back(levels / 2);
      } else {
        heights.push_back(
            1 + static_cast<int>(std::lround(
                    (value - lowest) / (highest - lowest) * (levels - 1))));
      }
    }
    for (int row = rows - 1; row >= 0; --row) {
      std::string bars;
      for (const int height : heights) {
        bars += kEighths[std::clamp(height - row * 8, 0, 8)];
      }
      lines.push_back(bars);
    }
  }
  return lines;
}

} // namespace vovidi::chart
