#include "tools/cli/logger_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/cli/shortest_text.h"

namespace vovidi::logger {

namespace {

// Six significant digits: a mean has no digits of its own to keep.
std::string sixDigits(double value) {
  char text[32];
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, end.ptr);
}

} // namespace

std::string summary(const std::vector<chart::Series> &columns, long missed) {
  std::size_t widest = 0;
  for (const chart::Series &column : columns) {
    widest = std::max(widest, column.name.size());
  }
  std::string text;
  for (const chart::Series &column : columns) {
    double lowest = INFINITY, highest = -INFINITY, sum = 0;
    long count = 0;
    for (const double value : column.values) {
      if (std::isfinite(value)) {
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        sum += value;
        ++count;
      }
    }
    text += column.name + std::string(widest - column.name.size() + 2, ' ');
    if (count == 0) {
      text +=
          "no number in " + std::to_string(column.values.size()) + " rounds\n";
      continue;
    }
    text += "min " + cli::shortestText(lowest) + "  mean " +
            sixDigits(sum / double(count)) + "  max " +
            cli::shortestText(highest) + "  count " + std::to_string(count) +
            "\n";
  }
  if (missed > 0) {
    text += "vovidi: " + std::to_string(missed) +
            (missed == 1 ? " round" : " rounds") +
            " missed: every instrument was still busy with the round before\n";
  }
  return text;
}

} // namespace vovidi::logger
