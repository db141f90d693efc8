/*
 * Turns the readings of a run into closing text: a line per column with its lowest, mean and
 * highest value and their count, then a line for each kind of missed round that occurred. Values
 * that are not finite are left out of the figures, so a gap does not spoil a mean. Names are
 * padded to the widest, which is why the columns are gone through twice.
 */
#include "tools/cli/logger_summary.h"

#include <algorithm>
#include <cmath>

#include "tools/cli/shortest_text.h"

namespace vovidi::logger {

namespace {

std::string missedLine(long count, const char *why) {
  // Empty text lets summary append the result without a test.
  if (count == 0) {
    return "";
  }
  return "vovidi: " + std::to_string(count) +
         (count == 1 ? " round" : " rounds") + " missed: " + why + "\n";
}

} // namespace

std::string summary(const std::vector<chart::Series> &columns,
                    const Missed &missed) {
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
    // Without this, the mean would divide by zero and the extremes would print as infinities.
    if (count == 0) {
      text +=
          "no number in " + std::to_string(column.values.size()) + " rounds\n";
      continue;
    }
    text += "min " + cli::shortestText(lowest) + "  mean " +
            cli::sixDigits(sum / double(count)) + "  max " +
            cli::shortestText(highest) + "  count " + std::to_string(count) +
            "\n";
  }
  text += missedLine(missed.busy, "every instrument was still busy with the "
                                  "round before");
  text += missedLine(missed.wokeLate,
                     "the logger itself woke only after the next round's "
                     "time");
  return text;
}

} // namespace vovidi::logger
