// An SVG chart of a logged run: seconds since the start on x, one line per
// column, axes with tick values at round steps. Written as text, so that it
// builds wherever vovidi does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vovidi::chart {

// One query's readings: seconds[i] since the start, values[i] what it read;
// a NaN value is a round that gave no number, and is left out of the line.
struct Series {
  std::string name;
  std::vector<double> seconds;
  std::vector<double> values;
};

// SCPI's reading for a value over the range (9.9e37, and 9.91e37 for "not
// a number"): a reading at or beyond it in size is kept in the CSV but
// left out of the charts' scales, where it would flatten every other.
inline constexpr double kOverloadReading = 9.9e37;

// Whether the charts scale and draw the value: a number below the overload.
bool isScaled(double value);

// The round step between ticks over span for about `wanted` ticks: 1, 2 or 5
// times a power of ten. A span of 0 or less is taken as 1.
double tickStep(double span, int wanted);

// The multiples of step from the first at or above low to the last at or
// below high; a tiny overshoot from rounding still counts as inside.
std::vector<double> ticksBetween(double low, double high, double step);

// A tick value as text: no more decimals than the step needs, "0" for a
// value that only rounding keeps off zero.
std::string tickText(double value, double step);

// The text with &, <, >, " and ' written as XML entities; bytes that XML 1.0
// forbids (control characters other than tab, LF and CR) become '?'.
std::string escapeXml(const std::string &text);

// Maps [low, high] onto [from, to], from and to possibly reversed (SVG's y
// grows downwards). A range of zero width maps every value to its middle.
struct Scale {
  double low, high, from, to;
  double operator()(double value) const;
};

// The range shown for values from `lowest` to `highest`: widened to whole
// ticks, and around a value that never changes so that its line shows.
struct Range {
  double low, high, step;
};
Range rangeFor(double lowest, double highest, int wanted);

// The panels of a chart, each the indexes of its series in order, panels
// in the order of their first series: series share a panel when their
// sizes (the largest reading, ignoring sign) differ by ten times at most.
// A series with no reading goes with the first.
std::vector<std::vector<std::size_t>>
panelsFor(const std::vector<Series> &series);

// The whole SVG 1.1 document, with title above the plot: a panel, with an
// y axis of its own, for each of panelsFor, stacked over the time axis
// they share.
std::string svgChart(const std::string &title,
                     const std::vector<Series> &series);

} // namespace vovidi::chart
