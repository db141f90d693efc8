/*
 * Turns named series of readings over time into one SVG document, returned as a string. The x
 * range is worked out first, then the series are sorted into stacked panels by the size of their
 * readings, and the number of panels fixes the picture's height before anything is written. Panels
 * share the x scale but have a y range of their own, both rounded outwards to whole tick steps.
 * Readings that isScaled turns down count neither towards a y range nor as points. A series' index
 * in the input picks its colour in panel and legend alike, so the two agree.
 */
#include "tools/cli/chart_svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vovidi::chart {

namespace {

// The plot's place in the picture, in pixels.
constexpr double kWidth = 800;
// The space left of this holds the y labels, which end 8 pixels short of the axis.
constexpr double kPlotLeft = 90;
constexpr double kPlotRight = 780;
constexpr double kPlotTop = 50;
constexpr double kPlotHeight = 350;
constexpr double kStackedPanelHeight = 200;
constexpr double kPanelGap = 30;
// Series whose sizes differ by more than this share no panel: volts and
// milliamps on one axis would leave the milliamps a flat line.
constexpr double kPanelRatio = 10;
constexpr double kLegendLine = 20;
// A target, not a count: tickStep rounds to 1, 2 or 5, so a span of 7 gets the step 1 and eight
// ticks.
constexpr int kWantedTicks = 6;
// Points up to this many are also marked, so that a short run shows each.
constexpr std::size_t kMarkedPoints = 60;

// Told apart in print as on screen; the ninth query takes the first again.
constexpr const char *kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                    "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// The exponent k of a step m × 10^k, m being 1, 2 or 5.
int exponentOf(double step) {
  // The small addition keeps a power of ten whose logarithm comes out just under a whole number
  // from dropping to the exponent below.
  return static_cast<int>(std::floor(std::log10(step) + 1e-9));
}

std::string fixed(double value, int decimals) {
  char text[64];
  // to_chars ignores the locale, so the decimal sign is a point, as SVG coordinates need; a comma
  // would separate two numbers.
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ptr);
}

std::string pixels(double value) { return fixed(value, 1); }

// digits × 10^exponent, digits being a whole number, written exactly.
std::string decimalText(std::int64_t digits, int exponent) {
  // Zero has no exponent to write: "0", never "00" or "0e37".
  if (digits == 0) {
    return "0";
  }
  const bool negative = digits < 0;
  std::string text = std::to_string(negative ? -digits : digits);
  std::string sign = negative ? "-" : "";
  // Plain zeros are added: 5 with exponent 3 reads 5000.
  if (exponent >= 0 && exponent <= 6) {
    return sign + text + std::string(static_cast<std::size_t>(exponent), '0');
  }
  if (exponent < 0 && exponent >= -6) {
    const std::size_t decimals = static_cast<std::size_t>(-exponent);
    // Zeros in front leave a digit before the point: 5 with exponent -3 becomes 0005, then 0.005.
    if (text.size() <= decimals) {
      text.insert(0, decimals - text.size() + 1, '0');
    }
    text.insert(text.size() - decimals, ".");
    // The point just put in stops this loop, so zeros of the whole part stay: 20 with exponent -1
    // goes from 2.0 to 2.
    while (text.back() == '0') {
      text.pop_back();
    }
    if (text.back() == '.') {
      text.pop_back();
    }
    return sign + text;
  }
  // Far from 1: one digit before the point, as 2.5e-07 reads.
  const int scientific = exponent + static_cast<int>(text.size()) - 1;
  // The exponent is written without padding: 25 with exponent -8 gives 2.5e-7.
  std::string mantissa = text.substr(0, 1);
  std::string rest = text.substr(1);
  while (!rest.empty() && rest.back() == '0') {
    rest.pop_back();
  }
  if (!rest.empty()) {
    mantissa += "." + rest;
  }
  return sign + mantissa + "e" + std::to_string(scientific);
}

// Attributes and content go in as they are, so that content may itself be markup; the caller
// escapes any free text.
std::string element(const std::string &name, const std::string &attributes,
                    const std::string &content) {
  return "<" + name + " " + attributes + ">" + content + "</" + name + ">\n";
}

std::string line(double x1, double y1, double x2, double y2,
                 const std::string &stroke, int width = 1) {
  return "<line x1=\"" + pixels(x1) + "\" y1=\"" + pixels(y1) + "\" x2=\"" +
         pixels(x2) + "\" y2=\"" + pixels(y2) + "\" stroke=\"" + stroke +
         "\" stroke-width=\"" + std::to_string(width) + "\"/>\n";
}

// Escapes its content, so callers pass raw text; text escaped beforehand would show its entities.
std::string text(double x, double y, const std::string &anchor,
                 const std::string &content) {
  return element("text",
                 "x=\"" + pixels(x) + "\" y=\"" + pixels(y) +
                     "\" text-anchor=\"" + anchor + "\"",
                 escapeXml(content));
}

// Starts inside out, so the first value taken sets both ends. With nothing taken the ends stay
// infinite, which panelsFor reads as no reading and rangeFor replaces with 0 to 1.
struct Extent {
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  void take(double value) {
    if (isScaled(value)) {
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
    }
  }
};

} // namespace

// NaN fails here too, so std::min and std::max in Extent do not meet it.
bool isScaled(double value) {
  return std::isfinite(value) && std::fabs(value) < kOverloadReading;
}

double tickStep(double span, int wanted) {
  // Written as a negation so that NaN is caught along with zero and negative spans.
  if (!(span > 0) || !std::isfinite(span)) {
    span = 1;
  }
  const double raw = span / std::max(wanted, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double ratio = raw / power;
  // The ratio lies from 1 up to 10 and goes to the nearby round step. A span of 100 with 6 wanted
  // gives raw 16.7, power 10 and ratio 1.67, so the step is 20.
  const double step = ratio < 1.5 ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10;
  return step * power;
}

std::vector<double> ticksBetween(double low, double high, double step) {
  std::vector<double> ticks;
  if (!(step > 0) || !(high >= low)) {
    return ticks;
  }
  // Ticks are counted in whole steps and multiplied out, so rounding errors do not add up along
  // the axis. The tolerance keeps an end that is itself a tick: 0.3 / 0.1 comes out just below 3,
  // and floor alone would lose it.
  const double first = std::ceil(low / step - 1e-9);
  const double last = std::floor(high / step + 1e-9);
  // Bounded, whatever the step: a chart never wants more.
  for (double i = first; i <= last && ticks.size() < 1000; ++i) {
    ticks.push_back(i * step);
  }
  return ticks;
}

// Expects a multiple of the step, as ticksBetween gives. Rounding to whole units of the step's
// power of ten removes floating-point noise: 0.6 with step 0.2 is 6 units of 0.1, written 0.6.
std::string tickText(double value, double step) {
  const int exponent = exponentOf(step);
  const double unit = std::pow(10.0, exponent);
  return decimalText(std::llround(value / unit), exponent);
}

std::string escapeXml(const std::string &text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    case '"':
      escaped += "&quot;";
      break;
    case '\'':
      escaped += "&apos;";
      break;
    default:
      // XML 1.0 has no way to write these control characters, even as references. The cast keeps
      // UTF-8 bytes above 0x7F, negative where char is signed, from being taken for them.
      const bool forbidden = static_cast<unsigned char>(c) < 0x20 &&
                             c != '\t' && c != '\n' && c != '\r';
      escaped += forbidden ? '?' : c;
    }
  }
  return escaped;
}

double Scale::operator()(double value) const {
  // An empty range would divide by zero; the middle is given instead.
  if (high == low) {
    return (from + to) / 2;
  }
  // from may be larger than to, which turns the axis over: with 0 to 10 mapped onto 400 to 50, 2.5
  // lands at 312.5.
  return from + (value - low) / (high - low) * (to - from);
}

Range rangeFor(double lowest, double highest, int wanted) {
  if (!std::isfinite(lowest) || !std::isfinite(highest)) {
    lowest = 0;
    highest = 1;
  }
  if (highest == lowest) {
    // A flat series still needs a span: a constant 5 is widened to 4.95 to 5.05, and a constant 0
    // to -1 to 1.
    const double margin = lowest == 0 ? 1 : std::fabs(lowest) / 100;
    lowest -= margin;
    highest += margin;
  }
  const double step = tickStep(highest - lowest, wanted);
  // Rounds outwards to whole steps, so 4.95 to 5.05 with step 0.02 becomes 4.94 to 5.06. The
  // tolerance keeps an end already on a tick from moving out by another step.
  return {std::floor(lowest / step + 1e-9) * step,
          std::ceil(highest / step - 1e-9) * step, step};
}

std::vector<std::vector<std::size_t>>
panelsFor(const std::vector<Series> &series) {
  // Each series' size: its largest reading, ignoring sign.
  std::vector<std::pair<double, std::size_t>> sizes;
  std::vector<std::size_t> unread;
  for (std::size_t s = 0; s < series.size(); ++s) {
    Extent extent;
    for (const double value : series[s].values) {
      extent.take(value);
    }
    if (std::isfinite(extent.lowest)) {
      sizes.push_back(
          {std::max(std::fabs(extent.lowest), std::fabs(extent.highest)), s});
    } else {
      unread.push_back(s);
    }
  }
  // Ascending order lets one pass do the grouping, since a series need only be compared with the
  // panel that is open.
  std::sort(sizes.begin(), sizes.end());
  std::vector<std::vector<std::size_t>> panels;
  double smallest = 0;
  for (const auto &[size, s] : sizes) {
    // The limit is measured from the panel's smallest member, not the one before: sizes 1, 8 and
    // 30 give a panel of 1 and 8 and another of 30. Exactly ten times still shares. Series that
    // are zero throughout get a panel apart from larger ones.
    if (panels.empty() || size > kPanelRatio * smallest ||
        (smallest == 0 && size > 0)) {
      panels.emplace_back();
      smallest = size;
    }
    panels.back().push_back(s);
  }
  // A series with no reading has no size: it goes with the first panel,
  // and its legend says it is there.
  for (std::vector<std::size_t> &panel : panels) {
    std::sort(panel.begin(), panel.end());
  }
  // Panels hold different series, so their first members decide, and panels follow the input order
  // rather than size.
  std::sort(panels.begin(), panels.end());
  // There is at least one panel even with no readings: front() below needs it, and svgChart
  // subtracts one from the unsigned count.
  if (panels.empty()) {
    panels.emplace_back();
  }
  panels.front().insert(panels.front().end(), unread.begin(), unread.end());
  std::sort(panels.front().begin(), panels.front().end());
  return panels;
}

namespace {

// One panel: its y axis and the lines of its series, over the x axis all
// panels share.
std::string panel(const std::vector<Series> &series,
                  const std::vector<std::size_t> &members, const Scale &toX,
                  double top, double bottom, const Range &xRange) {
  Extent y;
  for (const std::size_t s : members) {
    for (const double value : series[s].values) {
      y.take(value);
    }
  }
  const Range yRange = rangeFor(y.lowest, y.highest, kWantedTicks);
  // Bottom comes before top because SVG's y grows downwards, and larger readings belong higher up.
  const Scale toY{yRange.low, yRange.high, bottom, top};
  std::string svg = "<g class=\"grid\">\n";
  for (const double tick : ticksBetween(xRange.low, xRange.high, xRange.step)) {
    svg += line(toX(tick), top, toX(tick), bottom, "#e0e0e0");
  }
  svg += "</g>\n<g class=\"y-axis\">\n";
  for (const double tick : ticksBetween(yRange.low, yRange.high, yRange.step)) {
    svg += line(kPlotLeft, toY(tick), kPlotRight, toY(tick), "#e0e0e0");
    svg +=
        text(kPlotLeft - 8, toY(tick) + 4, "end", tickText(tick, yRange.step));
  }
  svg += "</g>\n";
  svg += line(kPlotLeft, bottom, kPlotRight, bottom, "black");
  svg += line(kPlotLeft, top, kPlotLeft, bottom, "black");
  for (const std::size_t s : members) {
    const Series &one = series[s];
    const std::string colour = kColours[s % std::size(kColours)];
    std::string points, marks;
    std::size_t count = 0;
    // Stops at the shorter of the two lists, so a time without a value is not drawn.
    for (std::size_t i = 0; i < one.seconds.size() && i < one.values.size();
         ++i) {
      // A skipped reading leaves no gap: the line joins the points on either side of it.
      if (!isScaled(one.values[i])) {
        continue;
      }
      const std::string px = pixels(toX(one.seconds[i]));
      const std::string py = pixels(toY(one.values[i]));
      points += (count++ == 0 ? "" : " ") + px + "," + py;
      marks += "<circle cx=\"" + px + "\" cy=\"" + py + "\" r=\"2.5\"/>";
    }
    svg += "<polyline fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\" points=\"" + points + "\">" + "<title>" +
           escapeXml(one.name) + "</title></polyline>\n";
    // Counts the points drawn, not the rows, so skipped readings do not use up the limit.
    if (count <= kMarkedPoints && count > 0) {
      svg += "<g fill=\"" + colour + "\">" + marks + "</g>\n";
    }
  }
  return svg;
}

} // namespace

std::string svgChart(const std::string &title,
                     const std::vector<Series> &series) {
  Extent x;
  // Keeps the start on the axis even when the first reading came later, and gives a finite range
  // when there are no series.
  x.take(0);
  for (const Series &one : series) {
    for (const double seconds : one.seconds) {
      x.take(seconds);
    }
  }
  const Range xRange = rangeFor(x.lowest, x.highest, kWantedTicks);
  const Scale toX{xRange.low, xRange.high, kPlotLeft, kPlotRight};
  const std::vector<std::vector<std::size_t>> panels = panelsFor(series);
  // One panel keeps the whole height; several share it, each still tall
  // enough to read.
  const double panelHeight =
      panels.size() == 1 ? kPlotHeight : kStackedPanelHeight;
  const double plotBottom = kPlotTop +
                            static_cast<double>(panels.size()) * panelHeight +
                            static_cast<double>(panels.size() - 1) * kPanelGap;
  // Two series in two panels put plotBottom at 480 and the height at 580; the last legend line
  // then sits at 565, 15 pixels above the edge.
  const double height =
      plotBottom + 60 + kLegendLine * static_cast<double>(series.size());

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      pixels(kWidth) + "\" height=\"" + pixels(height) + "\" viewBox=\"0 0 " +
      pixels(kWidth) + " " + pixels(height) +
      "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += element("title", "id=\"title\"", escapeXml(title));
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + pixels(kWidth / 2) +
         "\" y=\"25\" text-anchor=\"middle\" font-size=\"15\">" +
         escapeXml(title) + "</text>\n";

  svg += "<g class=\"x-axis\">\n";
  // The time labels are written once, below the last panel; the other panels repeat just the grid
  // lines.
  for (const double tick : ticksBetween(xRange.low, xRange.high, xRange.step)) {
    svg +=
        text(toX(tick), plotBottom + 18, "middle", tickText(tick, xRange.step));
  }
  svg += text((kPlotLeft + kPlotRight) / 2, plotBottom + 40, "middle",
              "seconds since the start");
  svg += "</g>\n";
  for (std::size_t p = 0; p < panels.size(); ++p) {
    const double top =
        kPlotTop + static_cast<double>(p) * (panelHeight + kPanelGap);
    svg += "<g class=\"panel\">\n" +
           panel(series, panels[p], toX, top, top + panelHeight, xRange) +
           "</g>\n";
  }
  // Goes through the series rather than the panels, so one without a reading is named as well.
  for (std::size_t s = 0; s < series.size(); ++s) {
    const std::string colour = kColours[s % std::size(kColours)];
    const double legendY =
        plotBottom + 65 + kLegendLine * static_cast<double>(s);
    svg += line(kPlotLeft, legendY - 4, kPlotLeft + 24, legendY - 4, colour, 3);
    svg += text(kPlotLeft + 32, legendY, "start", series[s].name);
  }
  svg += "</svg>\n";
  return svg;
}

} // namespace vovidi::chart
