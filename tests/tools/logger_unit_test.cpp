// The logger's pure parts: the chart's tick steps, tick texts, scales,
// panels and escaping, the terminal chart's bars, the text of a row and of
// its header; and runs over instruments the test plays, for what each
// round leaves and how the rounds keep to the schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tools/cli/chart_svg.h"
#include "tools/cli/logger.h"
#include "tools/cli/logger_summary.h"
#include "tools/cli/query.h"
#include "tools/cli/terminal_chart.h"

namespace {

using namespace vovidi::chart;

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// The wanted count is a target, not a limit: 3.6 over 6 is 0.6 and goes down to 0.5, while 7 over
// 2 is 3.5 and goes up to 5. A span of zero or less gives the same step as a span of 1.
TEST(ChartTicks, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
  const struct {
    double span;
    int wanted;
    double step;
  } cases[] = {
      {10, 5, 2},      {10, 10, 1},      {1, 5, 0.2},  {0.8, 6, 0.1},
      {3.6, 6, 0.5},   {7, 2, 5},        {100, 3, 50}, {0.0004, 4, 1e-4},
      {2.5e6, 5, 5e5}, {0.006, 6, 1e-3}, {0, 5, 0.2},  {-3, 5, 0.2},
      {93, 6, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.span << " in " << c.wanted);
    EXPECT_NEAR(tickStep(c.span, c.wanted), c.step, c.step * 1e-9);
  }
}

// Both ends belong to the range, as 0 and 1 show, but a range from 0.05 to 0.95 starts at 0.2. A
// reversed range and a step of 0 must give no ticks rather than a loop without end.
TEST(ChartTicks, TicksAreTheStepsMultiplesWithinTheRange) {
  const struct {
    double low, high, step;
    std::vector<double> ticks;
  } cases[] = {
      {0, 1, 0.2, {0, 0.2, 0.4, 0.6, 0.8, 1}},
      {0.05, 0.95, 0.2, {0.2, 0.4, 0.6, 0.8}},
      {-1, 1, 1, {-1, 0, 1}},
      {1.2, 1.24, 0.01, {1.2, 1.21, 1.22, 1.23, 1.24}},
      {3, 2, 1, {}},
      {0, 1, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " to " << c.high);
    const std::vector<double> ticks = ticksBetween(c.low, c.high, c.step);
    // Must stop the test on a mismatch, as the loop below indexes both lists by one size.
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12);
    }
  }
}

// The step sets the decimals, so rounding errors do not show: 0.6000000000000001 by 0.2 is "0.6",
// and 5.55e-17 by 0.1 is a plain "0". 1500000 stays written out, while 3e9 and 2.5e-7 take an
// exponent.
TEST(ChartTicks, TickTextsHaveTheDecimalsTheStepNeeds) {
  const struct {
    double value, step;
    const char *text;
  } cases[] = {
      {0.6000000000000001, 0.2, "0.6"},
      {1.2300000000000002, 0.01, "1.23"},
      {5.551115123125783e-17, 0.1, "0"},
      {-0.5, 0.5, "-0.5"},
      {40, 20, "40"},
      {1500000, 500000, "1500000"},
      {2.5e-7, 5e-8, "2.5e-7"},
      {3e9, 1e9, "3e9"},
      {1.0005, 0.0005, "1.0005"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tickText(c.value, c.step), c.text) << c.value << " by " << c.step;
  }
}

// Pixels may fall as values rise: 1.5 lies halfway from 400 to 50, at 400 - 175 = 225. A flat
// range of 5 to 5 has no width to divide by and gives the middle pixel.
TEST(ChartScale, MapsTheRangeOntoPixelsEitherWay) {
  const struct {
    Scale scale;
    double value, pixel;
  } cases[] = {
      {{0, 10, 100, 200}, 0, 100},   {{0, 10, 100, 200}, 10, 200},
      {{0, 10, 100, 200}, 2.5, 125}, {{1, 2, 400, 50}, 1, 400},
      {{1, 2, 400, 50}, 1.5, 225},   {{5, 5, 400, 50}, 5, 225},
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(c.scale(c.value), c.pixel)
        << c.scale.low << ".." << c.scale.high << " at " << c.value;
  }
}

// For 0 to 9.163 the step is 2, and the top goes up to the next multiple, 10. Equal ends are
// spread around their value, 2.5 to 2.47 and 2.53. Infinities the wrong way round give 0 to 1.
TEST(ChartScale, RangesWidenToWholeTicksAndAroundAFlatLine) {
  const struct {
    double lowest, highest, low, high, step;
  } cases[] = {
      {0, 0.8, 0, 0.8, 0.1},
      {1.2313, 1.2369, 1.231, 1.237, 0.001},
      {0, 9.163, 0, 10, 2},
      {2.5, 2.5, 2.47, 2.53, 0.01},
      {0, 0, -1, 1, 0.5},
      {INFINITY, -INFINITY, 0, 1, 0.2}, // no reading at all
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lowest << " to " << c.highest);
    const Range range = rangeFor(c.lowest, c.highest, 6);
    EXPECT_NEAR(range.step, c.step, c.step * 1e-9);
    EXPECT_NEAR(range.low, c.low, c.step * 1e-9);
    EXPECT_NEAR(range.high, c.high, c.step * 1e-9);
    EXPECT_LE(range.low, std::isfinite(c.lowest) ? c.lowest : 0);
  }
}

// The input is plain text, so what already looks escaped is escaped once more. The bell, which XML
// 1.0 does not allow, becomes a question mark, while the tab and UTF-8 bytes pass unchanged.
TEST(ChartText, EscapesWhatXmlReserves) {
  const struct {
    const char *text, *escaped;
  } cases[] = {
      {"MEAS:VOLT?", "MEAS:VOLT?"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &apos;single&apos;"},
      {"&amp;", "&amp;amp;"},
      {"bell\a tab\t", "bell? tab\t"},
      {"\xc2\xb5V", "\xc2\xb5V"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(escapeXml(c.text), c.escaped) << c.text;
  }
}

// The document as a reader of SVG takes it: its title escaped, a polyline
// per series with a point for each number, none for a gap.
TEST(ChartSvg, DrawsAPolylinePerSeriesWithAPointPerNumber) {
  const std::vector<Series> series = {
      {"MEAS:VOLT?", {0, 0.2, 0.4}, {1.23, 1.25, 1.24}},
      {"<&>", {0, 0.2, 0.4}, {2, kNoNumber, 3}},
      {"NONE?", {0, 0.2, 0.4}, {kNoNumber, kNoNumber, kNoNumber}},
  };
  const std::string svg = svgChart("vovidi sim: \"all\"", series);
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0),
            0u);
  EXPECT_NE(svg.find("<title id=\"title\">vovidi sim: &quot;all&quot;</title>"),
            std::string::npos);
  // The delimiter re is needed because the pattern itself holds a bracket followed by a quote,
  // which would end a plain raw string.
  const std::regex polyline(R"re(<polyline [^>]*points="([^"]*)")re");
  std::vector<std::size_t> counts;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline);
       it != std::sregex_iterator(); ++it) {
    const std::string points = (*it)[1];
    std::size_t count = 0;
    for (auto at = points.find(','); at != std::string::npos;
         at = points.find(',', at + 1)) {
      ++count;
    }
    counts.push_back(count);
  }
  // The gap drops one point of the second series, and the series of gaps alone keeps its polyline,
  // with no points.
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 0}));
  EXPECT_NE(svg.find(">&lt;&amp;&gt;</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<&>"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The labels of one axis of the chart, in order.
std::vector<std::string> axisLabels(const std::string &svg,
                                    const std::string &axis) {
  const std::size_t start = svg.find("<g class=\"" + axis + "\">");
  const std::string group = svg.substr(start, svg.find("</g>", start) - start);
  const std::regex label(R"re(<text [^>]*>([^<]*)</text>)re");
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(group.begin(), group.end(), label);
       it != std::sregex_iterator(); ++it) {
    labels.push_back((*it)[1]);
  }
  return labels;
}

// Zero is "0" whatever the step, and an overload reading (9.9e37) leaves
// the scale to the other readings.
TEST(ChartSvg, LabelsTheAxesOverEveryRange) {
  using Labels = std::vector<std::string>;
  const struct {
    const char *name;
    std::vector<double> values;
    Labels y;
  } cases[] = {
      {"negative and positive",
       {-480, 0, 490},
       {"-600", "-400", "-200", "0", "200", "400", "600"}},
      {"all negative",
       {-0.05, -0.01, -0.03},
       {"-0.05", "-0.045", "-0.04", "-0.035", "-0.03", "-0.025", "-0.02",
        "-0.015", "-0.01"}},
      {"tiny",
       {0, 2e-7, 7e-7},
       {"0", "1e-7", "2e-7", "3e-7", "4e-7", "5e-7", "6e-7", "7e-7"}},
      {"huge", {0, 3e9, 1e10}, {"0", "2e9", "4e9", "6e9", "8e9", "1e10"}},
      {"thousands",
       {0, 2500, 5000},
       {"0", "1000", "2000", "3000", "4000", "5000"}},
      {"an overload among readings",
       {1.2, 9.9e37, 1.3},
       {"1.2", "1.22", "1.24", "1.26", "1.28", "1.3"}},
      {"overloads alone",
       {9.9e37, -9.9e37, 9.91e37},
       {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> seconds;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      seconds.push_back(25.0 * static_cast<double>(i));
    }
    const std::string svg = svgChart("t", {{"V?", seconds, c.values}});
    EXPECT_EQ(axisLabels(svg, "y-axis"), c.y);
    Labels x = axisLabels(svg, "x-axis");
    x.pop_back(); // the axis's name
    EXPECT_EQ(x, (Labels{"0", "10", "20", "30", "40", "50"}));
  }
}

// An overload stands over the others, the whole height, without flattening
// them.
TEST(TerminalChart, AnOverloadStandsOverTheScaleOfTheOthers) {
  const std::vector<std::string> lines =
      terminalChart({{"V?", {}, {1, 9.9e37, 3}}}, 40, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "V?  3  [1 .. 3]");
  EXPECT_EQ(lines[1], "\u2581\u2588\u2588");
}

TEST(TerminalChart, BarsRiseFromTheLowestToTheHighestReading) {
  const std::vector<Series> series = {
      {"V?", {}, {1, 2, 3, kNoNumber, 3}},
  };
  const std::vector<std::string> lines = terminalChart(series, 40, 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "V?  3  [1 .. 3]");
  // Of 16 eighths: the lowest one, the middle 9 (1 + 7.5 rounded up), the
  // highest 16; the gap none.
  EXPECT_EQ(lines[1], " \u2581\u2588 \u2588");
  // The bottom row holds the first 8 eighths: the 9 fills it and leaves one eighth for the row
  // above.
  EXPECT_EQ(lines[2], "\u2581\u2588\u2588 \u2588");
}

TEST(TerminalChart, ShowsTheLastReadingsThatFitAndCutsTheLegend) {
  const std::vector<Series> series = {
      {"A-LONG-QUERY-NAME?", {}, {5, 5, 5, 0, 9, 9}},
      {"FLAT?", {}, {4, 4}},
  };
  const std::vector<std::string> lines = terminalChart(series, 3, 1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "A-L");
  EXPECT_EQ(lines[1], "\u2581\u2588\u2588"); // 0, 9, 9 of the last three
  EXPECT_EQ(lines[3], "\u2584\u2584");       // alike: half the height
}

// One rule for the one-shot commands, the terminal and the logger: the
// header, up to the first blank, ends in '?'.
TEST(Queries, AQueryIsACommandWhoseHeaderEndsInAQuestionMark) {
  const struct {
    const char *command;
    bool query;
  } cases[] = {
      {"*IDN?", true},
      {"MEAS:VOLT? (@1,2)", true},
      {"MEAS:VOLT? 10", true},
      {"MEAS:VOLT?\t10", true},
      {"VOLT 5", false},
      {"DISP:TEXT 'OK?'", false},
      {"?", true},
      {"", false},
      {" *IDN?", false}, // no header: the blank comes first
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::cli::isQuery(c.command), c.query) << c.command;
    vovidi::logger::Plan plan;
    plan.everySeconds = 1;
    EXPECT_EQ(
        vovidi::logger::takeSources({{"sim:", "x", {}, {c.command}}}, plan),
        c.query)
        << c.command;
  }
}

// A comma, a quote, an LF or a lone CR puts the field in quotes, and quotes inside it are doubled;
// an empty text stays empty.
TEST(LoggerRow, QuotesFieldsAsCsvNeeds) {
  const struct {
    const char *text, *field;
  } cases[] = {
      {"MEAS:VOLT?", "MEAS:VOLT?"},
      {"MEAS:VOLT? (@1,2)", "\"MEAS:VOLT? (@1,2)\""},
      {"SAY \"HI\"?", "\"SAY \"\"HI\"\"?\""},
      {"A\nB?", "\"A\nB?\""},
      {"A\rB?", "\"A\rB?\""},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::logger::csvField(c.text), c.field) << c.text;
  }
}

// The whole text must be one finite number with a decimal point: "1s", " 1" and "inf", which
// strtod would accept at least in part, give no value.
TEST(LoggerRow, ReadsDecimalsWithoutTheLocale) {
  const struct {
    const char *text;
    std::optional<double> value;
  } cases[] = {
      {"0.2", 0.2},          {"0", 0.0},
      {"1e-3", 0.001},       {"15", 15.0},
      {"0,5", std::nullopt}, {"", std::nullopt},
      {"1s", std::nullopt},  {"inf", std::nullopt},
      {"nan", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::logger::readDecimal(c.text), c.value) << c.text;
  }
}

// The zone is the process's: a time stamp says its offset, the half hours
// of Newfoundland too, and summer time where it applies.
TEST(LoggerRow, TimeStampsAreLocalWithTheirOffset) {
  // The pointer from getenv may go stale once setenv runs, so the text is copied; afterwards zone
  // tells only whether TZ was set.
  const char *zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  const struct {
    const char *zone;
    long long milliseconds;
    const char *text;
  } cases[] = {
      {"UTC", 1798238467250, "2026-12-25T22:41:07.250+00:00"},
      {"Europe/Berlin", 1798238467250, "2026-12-25T23:41:07.250+01:00"},
      {"Europe/Berlin", 1782420000005, "2026-06-25T22:40:00.005+02:00"},
      {"America/St_Johns", 1798238467999, "2026-12-25T19:11:07.999-03:30"},
      {"UTC", 0, "1970-01-01T00:00:00.000+00:00"},
  };
  for (const auto &c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the new TZ before local time is worked out.
    tzset();
    EXPECT_EQ(vovidi::logger::isoTime(c.milliseconds), c.text) << c.zone;
  }
  // A TZ that was not set is removed again, since an empty one would be a different setting.
  if (zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

} // namespace

namespace bench {

using vovidi::logger::Plan;
using vovidi::logger::Problem;
using vovidi::logger::Reader;
using vovidi::logger::Reply;
using vovidi::logger::Source;

Plan planOf(std::vector<Source> sources) {
  Plan plan;
  plan.everySeconds = 0;
  plan.sources = std::move(sources);
  return plan;
}

TEST(LoggerReply, EachFieldBetweenCommasIsANumber) {
  using Numbers = std::optional<std::vector<double>>;
  const struct {
    const char *reply;
    Numbers numbers;
  } cases[] = {
      {"1.5,2.5", std::vector<double>{1.5, 2.5}},
      {"+1.23593265E+00", std::vector<double>{1.23593265}},
      {" -4.7e3 , +0 ,9.9E37", std::vector<double>{-4700, 0, 9.9e37}},
      {"1.5,", std::nullopt},
      {"OVERLOAD", std::nullopt},
      {"0,\"No error\"", std::nullopt},
      {"", std::nullopt},
      {"1,5 V", std::nullopt},
      {"+-1", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::logger::numbersOf(c.reply), c.numbers) << c.reply;
  }
}

TEST(LoggerRow, WritesNumbersAndSplitsFieldsForEitherSeparator) {
  EXPECT_EQ(vovidi::logger::numberText(1.5, true), "1,5");
  EXPECT_EQ(vovidi::logger::numberText(-2.5e-7, true), "-2,5e-07");
  EXPECT_EQ(vovidi::logger::numberText(1.5, false), "1.5");
  EXPECT_EQ(vovidi::logger::numberText(42, true), "42");
  const struct {
    const char *text;
    char separator;
    const char *field;
  } cases[] = {
      {"MEAS:VOLT? (@1,2)", ';', "MEAS:VOLT? (@1,2)"},
      {"A;B?", ';', "\"A;B?\""},
      {"A\tB?", '\t', "\"A\tB?\""},
      {"SAY \"HI\"?", ';', "\"SAY \"\"HI\"\"?\""},
  };
  for (const auto &c : cases) {
    const std::string field = vovidi::logger::csvField(c.text, c.separator);
    EXPECT_EQ(field, c.field) << c.text;
    EXPECT_EQ(vovidi::logger::csvFields(
                  "x" + std::string(1, c.separator) + field, c.separator),
              (std::vector<std::string>{"x", c.text}));
  }
}

TEST(LoggerPlan, ReadsDurationsInSecondsMinutesOrHours) {
  const struct {
    const char *text;
    std::optional<double> seconds;
  } cases[] = {
      {"90", 90.0},          {"90s", 90.0},          {"1.5m", 90.0},
      {"2h", 7200.0},        {"0.5", 0.5},           {"0", std::nullopt},
      {"-1m", std::nullopt}, {"1d", std::nullopt},   {"m", std::nullopt},
      {"", std::nullopt},    {"1 h", std::nullopt},  {"400000h", std::nullopt},
      {"1ms", std::nullopt}, {"90ms", std::nullopt}, {"2hs", std::nullopt},
      {"1ss", std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::logger::readDuration(c.text), c.seconds) << c.text;
  }
}

// The header names each query as written with one instrument, with its
// port before it with several, and numbers the columns of a query whose
// reply holds several numbers; the header read back gives those counts.
TEST(LoggerHeader, NamesAColumnPerNumberAndReadsItsCountsBack) {
  const Plan one = planOf({{"sim:", "x", {}, {"MEAS:VOLT?", "A,B?"}}});
  const Plan two = planOf({{"sim:", "x", {}, {"MEAS:VOLT?"}},
                           {"COM4", "x", {}, {"MEAS:CURR?", "PAIR?"}}});
  Plan semicolons = one;
  semicolons.decimalComma = true;
  using Counts = std::vector<std::size_t>;
  const struct {
    const Plan *plan;
    Counts counts;
    const char *header;
  } cases[] = {
      {&one, {1, 1}, "time,seconds,MEAS:VOLT?,\"A,B?\",late,status"},
      {&one,
       {1, 3},
       "time,seconds,MEAS:VOLT?,\"A,B? #1\",\"A,B? #2\",\"A,B? #3\","
       "late,status"},
      {&two,
       {1, 1, 2},
       "time,seconds,sim: MEAS:VOLT?,COM4 MEAS:CURR?,COM4 PAIR? #1,"
       "COM4 PAIR? #2,late,status"},
      {&semicolons,
       {2, 1},
       "time;seconds;MEAS:VOLT? #1;MEAS:VOLT? #2;A,B?;late;status"},
  };
  for (const auto &c : cases) {
    const std::string header = vovidi::logger::headerLine(*c.plan, c.counts);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(vovidi::logger::countsInHeader(*c.plan, header), c.counts)
        << header;
    EXPECT_EQ(vovidi::logger::countsInHeader(*c.plan, header + "\r"), c.counts);
  }
  const char *others[] = {
      "time,seconds,MEAS:VOLT?,late,status",
      "time,seconds,MEAS:VOLT?,\"A,B?\",extra,late,status",
      "time,seconds,MEAS:VOLT? #1,\"A,B?\",late,status",
      "time,seconds,MEAS:VOLT? #2,MEAS:VOLT? #1,\"A,B?\",late,status",
      "time,seconds,MEAS:VOLT?,\"A,B?\",late",
      "time,seconds,\"A,B?\",MEAS:VOLT?,late,status",
      "",
  };
  for (const char *header : others) {
    EXPECT_EQ(vovidi::logger::countsInHeader(one, header), std::nullopt)
        << header;
  }
}

TEST(LoggerPlan, RefusesOptionsThatCannotWorkTogether) {
  const struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> options;
    bool accepted;
  } cases[] = {
      {"a schedule alone", {{"--every", "1"}}, true},
      {"no --every", {{"--count", "3"}}, false},
      {"a decimal comma and ;",
       {{"--every", "1"}, {"--decimal-comma", ""}},
       true},
      {"a decimal comma and ,",
       {{"--every", "1"}, {"--decimal-comma", ""}, {"--csv-sep", ","}},
       false},
      {"--append and --force",
       {{"--every", "1"},
        {"--csv", "a.csv"},
        {"--append", ""},
        {"--force", ""}},
       false},
      {"--force without --csv", {{"--every", "1"}, {"--force", ""}}, false},
      {"--append with --csv",
       {{"--every", "1"}, {"--csv", "a.csv"}, {"--append", ""}},
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan;
    for (const auto &[arg, value] : c.options) {
      ASSERT_TRUE(vovidi::logger::takeFlag(arg, plan) ||
                  vovidi::logger::takeOption(arg, value, plan));
    }
    EXPECT_EQ(vovidi::logger::takeSources({{"sim:", "x", {}, {"V?"}}}, plan),
              c.accepted);
  }
  Plan plan;
  EXPECT_FALSE(vovidi::logger::takeOption("--chart", "run.png", plan));
  EXPECT_TRUE(vovidi::logger::takeOption("--chart", "run.SVG", plan));
  EXPECT_FALSE(vovidi::logger::takeOption("--csv-sep", "|", plan));
  EXPECT_TRUE(vovidi::logger::takeOption("--csv-sep", "tab", plan));
  EXPECT_EQ(plan.csvSeparator(), '\t');
}

TEST(ChartPanels, SeriesWhoseSizesDifferTenfoldGetPanelsOfTheirOwn) {
  using Panels = std::vector<std::vector<std::size_t>>;
  const struct {
    const char *name;
    std::vector<std::vector<double>> values;
    Panels panels;
  } cases[] = {
      {"volts, amps and ohms",
       {{4.99, 5.01}, {0.1, 0.12}, {4700, 4710}},
       {{0}, {1}, {2}}},
      {"within ten times", {{1.2, 1.3}, {0.5}, {-4.9}}, {{0, 1, 2}}},
      {"a chain of near ones splits where the first is ten times off",
       {{1}, {8}, {60}, {500}},
       {{0, 1}, {2, 3}}},
      {"no reading goes with the first",
       {{100}, {kNoNumber}, {1}},
       {{0, 1}, {2}}},
      {"zeros apart from the rest", {{0, 0}, {3}}, {{0}, {1}}},
      {"overloads count for no size", {{1, 9.9e37}, {2}}, {{0, 1}}},
      {"nothing at all", {}, {{}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Series> series;
    for (const auto &values : c.values) {
      series.push_back({"S?", std::vector<double>(values.size(), 0), values});
    }
    EXPECT_EQ(panelsFor(series), c.panels);
    const std::string svg = svgChart("t", series);
    std::size_t panels = 0;
    for (auto at = svg.find("<g class=\"panel\">"); at != std::string::npos;
         at = svg.find("<g class=\"panel\">", at + 1)) {
      ++panels;
    }
    EXPECT_EQ(panels, c.panels.size());
  }
}

} // namespace bench

namespace run {

using vovidi::logger::Plan;
using vovidi::logger::Problem;
using vovidi::logger::Reader;
using vovidi::logger::Reply;

// A folder of the test's own for the CSV, and the CSV's lines without
// their time stamps, each field a cell.
class LoggerRun : public testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/logger-run-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    plan_.csvPath = folder_ + "/run.csv";
  }
  void TearDown() override {
    std::remove(plan_.csvPath.c_str());
    rmdir(folder_.c_str());
  }

  std::vector<std::vector<std::string>> rows() const {
    std::vector<std::vector<std::string>> rows;
    std::FILE *file = std::fopen(plan_.csvPath.c_str(), "rb");
    if (file == nullptr) {
      return rows;
    }
    std::string line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      rows.push_back(vovidi::logger::csvFields(line, ','));
      line.clear();
    }
    std::fclose(file);
    return rows;
  }

  std::string folder_;
  Plan plan_;
};

Reply numbers(std::vector<double> values) {
  Reply reply;
  reply.numbers = std::move(values);
  return reply;
}

Reply problem(Problem what) {
  Reply reply;
  reply.problem = what;
  reply.message = "vovidi: failed";
  return reply;
}

// What each round left, in its cells and its status: a column for each
// number of the first round, a later count marked, a time-out and a line
// that failed named by their column; a failed line ends the run, without
// a further call on it.
TEST_F(LoggerRun, RowsSayWhatEachRoundLeft) {
  plan_.everySeconds = 0;
  plan_.count = 5;
  plan_.sources = {{"a", "x", {}, {"PAIR?", "V?"}}};
  const std::vector<std::vector<Reply>> script = {
      {numbers({1.5, 2.5}), problem(Problem::Timeout)},
      {numbers({1}), numbers({7})},
      {numbers({3, 4, 5}), problem(Problem::NotANumber)},
      {problem(Problem::Gone), numbers({0})},
  };
  std::size_t calls = 0;
  const Reader reader{[&](const std::string &query) {
                        const std::size_t round = calls / 2;
                        ++calls;
                        return script.at(round).at(query == "V?" ? 1 : 0);
                      },
                      [] {}};
  testing::internal::CaptureStderr();
  const auto outcome = vovidi::logger::logReadings(plan_, {reader});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(calls, 7u); // V? not asked once PAIR? found the line gone
  using Row = std::vector<std::string>;
  const auto table = rows();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0], (Row{"time", "seconds", "PAIR? #1", "PAIR? #2", "V?",
                           "late", "status"}));
  const std::vector<Row> cells = {
      {"1.5", "2.5", "", "", "V? timeout"},
      {"1", "", "7", "", "PAIR? 1 number, not 2"},
      {"3", "4", "", "", "PAIR? 3 numbers, not 2; V? not a number"},
      {"", "", "", "", "PAIR? gone; V? gone"},
  };
  for (std::size_t r = 0; r < cells.size(); ++r) {
    ASSERT_EQ(table[r + 1].size(), 7u);
    EXPECT_EQ(Row(table[r + 1].begin() + 2, table[r + 1].end()), cells[r])
        << "round " << r;
  }
  // Each failure said once, then the summary of each column.
  EXPECT_NE(said.find("vovidi: failed\n"), std::string::npos);
  EXPECT_NE(said.find("PAIR? #1  min 1  mean 1.83333  max 3  count 3\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("V?        min 7  mean 7  max 7  count 1\n"),
            std::string::npos)
      << said;
}

// While one instrument is still on its first round, the other takes its
// further rounds: the slow one is released only once the other has taken
// three, which it could not if it waited for the slow one.
TEST_F(LoggerRun, ASlowInstrumentMakesNoOtherLate) {
  plan_.everySeconds = 0.05;
  plan_.sources = {{"fast", "x", {}, {"A?"}}, {"slow", "x", {}, {"B?"}}};
  std::mutex lock;
  std::condition_variable changed;
  int fastReads = 0;
  bool releasedInTime = false;
  const Reader fast{[&](const std::string &) {
                      const std::lock_guard<std::mutex> hold(lock);
                      if (++fastReads == 3) {
                        changed.notify_all();
                        std::raise(SIGINT); // the end, after this round
                      }
                      return numbers({double(fastReads)});
                    },
                    [] {}};
  const Reader slow{[&](const std::string &) {
                      std::unique_lock<std::mutex> held(lock);
                      releasedInTime =
                          changed.wait_for(held, std::chrono::seconds(60),
                                           [&] { return fastReads >= 3; });
                      return numbers({9});
                    },
                    [] {}};
  testing::internal::CaptureStderr();
  const auto outcome = vovidi::logger::logReadings(plan_, {fast, slow});
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.succeeded); // missing a round fails no call
  EXPECT_TRUE(releasedInTime);
  EXPECT_TRUE(vovidi::logger::interrupted());
  using Row = std::vector<std::string>;
  const auto table = rows();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(Row(table[0].begin() + 2, table[0].end() - 2),
            (Row{"fast A?", "slow B?"}));
  const std::vector<Row> cells = {{"1", "9", "", ""},
                                  {"2", "", "", "slow B? missed"},
                                  {"3", "", "", "slow B? missed"}};
  for (std::size_t r = 0; r < cells.size(); ++r) {
    ASSERT_EQ(table[r + 1].size(), 6u);
    Row got(table[r + 1].begin() + 2, table[r + 1].end());
    got[2] = ""; // how late a round started is the system's
    EXPECT_EQ(got, cells[r]) << "round " << r;
  }
}

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What the machine adds to a plain sleep beside a wait: a few threads
// sleep until the wait's end, once it is given, and the latest wake-up
// counts.
class SleepsBeside {
public:
  SleepsBeside() {
    for (std::thread &sleeper : sleepers_) {
      sleeper = std::thread([this] {
        std::unique_lock<std::mutex> held(lock_);
        // Bounded, should the time never be given.
        if (!given_.wait_for(held, std::chrono::seconds(60),
                             [this] { return until_.has_value(); })) {
          return;
        }
        const Clock::time_point until = *until_;
        held.unlock();
        std::this_thread::sleep_until(until);
        const double late = secondsBetween(until, Clock::now());
        held.lock();
        worst_ = std::max(worst_, late);
      });
    }
  }
  ~SleepsBeside() { (void)worst(); }
  SleepsBeside(const SleepsBeside &) = delete;
  SleepsBeside &operator=(const SleepsBeside &) = delete;

  void sleepUntil(Clock::time_point until) {
    const std::lock_guard<std::mutex> held(lock_);
    until_ = until;
    given_.notify_all();
  }
  double worst() {
    {
      const std::lock_guard<std::mutex> held(lock_);
      if (!until_) {
        until_ = Clock::now();
        given_.notify_all();
      }
    }
    for (std::thread &sleeper : sleepers_) {
      if (sleeper.joinable()) {
        sleeper.join();
      }
    }
    return worst_;
  }

private:
  std::mutex lock_;
  std::condition_variable given_;
  std::optional<Clock::time_point> until_;
  double worst_ = 0;
  std::thread sleepers_[8];
};

// The count in the summary's line of the rounds missed for that reason, 0
// when there is no such line.
long missedFor(const std::string &said, const std::string &why) {
  std::smatch found;
  const std::regex line("vovidi: ([0-9]+) rounds? missed: " + why + "\n");
  return std::regex_search(said, found, line) ? std::stol(found[1]) : 0;
}

const char kBusy[] = "every instrument was still busy with the round before";
const char kWokeLate[] =
    "the logger itself woke only after the next round's time";

TEST(LoggerSummary, CountsTheRoundsMissedApartByWhy) {
  const struct {
    vovidi::logger::Missed missed;
    std::string said;
  } cases[] = {
      {{0, 0}, ""},
      {{1, 0}, std::string("vovidi: 1 round missed: ") + kBusy + "\n"},
      {{0, 2}, std::string("vovidi: 2 rounds missed: ") + kWokeLate + "\n"},
      {{3, 1},
       std::string("vovidi: 3 rounds missed: ") + kBusy +
           "\nvovidi: 1 round missed: " + kWokeLate + "\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vovidi::logger::summary({}, c.missed), c.said);
  }
}

// The round a row was taken for, every 0.1 s: the row's time is written to
// the millisecond, and a round taken 0.1 s or more after its time would
// have been missed.
long roundAt(const std::string &seconds) {
  return static_cast<long>(std::floor((std::stod(seconds) + 0.0005) / 0.1));
}

// A round whose time comes while every instrument is still busy is missed,
// and the next one keeps to the schedule rather than running late: it is
// taken at its time, late by no more than a plain sleep beside it. What
// the schedule decides holds in every run; a machine busy elsewhere may
// hold up the logger's thread and not the sleeps beside it, so the run is
// tried again, a few times at most, until one is that close.
TEST_F(LoggerRun, MissedRoundsAreSkippedAndCounted) {
  plan_.everySeconds = 0.1;
  plan_.sources = {{"a", "x", {}, {"V?"}}};
  plan_.force = true;
  constexpr int kRuns = 3;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE(run);
    int reads = 0;
    double busyFor = 0;
    SleepsBeside beside;
    const Reader reader{
        [&](const std::string &) {
          if (++reads == 1) {
            // Past the second round's time; the fourth's is slept towards
            // beside the logger's wait for it.
            const Clock::time_point began = Clock::now();
            beside.sleepUntil(began + std::chrono::milliseconds(300));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            busyFor = secondsBetween(began, Clock::now());
          } else {
            std::raise(SIGINT);
          }
          return numbers({double(reads)});
        },
        [] {}};
    testing::internal::CaptureStderr();
    (void)vovidi::logger::logReadings(plan_, {reader});
    const std::string said = testing::internal::GetCapturedStderr();
    const auto table = rows();
    ASSERT_EQ(table.size(), 3u);
    // The first round's read began after its row's time and was busy for
    // busyFor: no round due before then was taken.
    const double first = std::stod(table[1][1]);
    const long taken = roundAt(table[2][1]);
    const double due = 0.1 * double(taken);
    EXPECT_GE(taken, 3);
    EXPECT_GE(due, first + busyFor - 0.0005) << table[2][1];
    EXPECT_EQ(missedFor(said, kBusy) + missedFor(said, kWokeLate), taken - 1)
        << said;
    EXPECT_GE(missedFor(said, kBusy), 2) << said;
    // Late by what the machine added to the sleeps beside the wait, and by
    // the logger's own way from its start to the first round, which the
    // first row's time is; both rows' times are written to the millisecond.
    const double margin = beside.worst() + first + 0.001;
    const double late = std::stod(table[2][1]) - due;
    if (late <= margin) {
      break;
    }
    EXPECT_LT(run, kRuns) << "late by " << late << " s, beyond the " << margin
                          << " s measured beside it";
  }
}

// Standard error on a full pipe, which a thread drains only from a time
// the test gives: whatever the program writes there waits until then.
class HeldStandardError {
public:
  HeldStandardError() {
    int ends[2];
    if (pipe(ends) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    read_ = ends[0];
    write_ = ends[1];
    (void)fcntl(write_, F_SETPIPE_SZ, 4096);
    (void)fcntl(write_, F_SETFL, O_NONBLOCK);
    const char fill[512] = {};
    for (std::size_t size = sizeof fill; size > 0; size /= 2) {
      while (::write(write_, fill, size) > 0) {
        filled_ += size;
      }
    }
    (void)fcntl(write_, F_SETFL, 0);
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(write_, 2);
    drainer_ = std::thread([this] {
      {
        std::unique_lock<std::mutex> held(lock_);
        // Bounded, should the time never be given.
        if (!given_.wait_for(held, std::chrono::seconds(60),
                             [this] { return from_.has_value(); })) {
          from_ = Clock::now();
        }
      }
      std::this_thread::sleep_until(*from_);
      char buffer[4096];
      for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) {
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~HeldStandardError() { (void)end(); }
  HeldStandardError(const HeldStandardError &) = delete;
  HeldStandardError &operator=(const HeldStandardError &) = delete;

  void drainFrom(Clock::time_point from) {
    const std::lock_guard<std::mutex> held(lock_);
    from_ = from;
    given_.notify_all();
  }

  // Standard error back where it was, and what was written to it.
  std::string end() {
    if (drainer_.joinable()) {
      dup2(saved_, 2);
      close(saved_);
      close(write_);
      drainFrom(Clock::now());
      drainer_.join();
      close(read_);
    }
    return text_.substr(std::min(filled_, text_.size()));
  }

private:
  int read_ = -1, write_ = -1, saved_ = -1;
  std::size_t filled_ = 0;
  std::mutex lock_;
  std::condition_variable given_;
  std::optional<Clock::time_point> from_;
  std::string text_;
  std::thread drainer_;
};

// The logger held up on its own, every instrument idle, until past two
// rounds' times (here where it writes the first round's failure): those
// rounds are missed, counted and said apart from the ones the instruments
// were too busy for.
TEST_F(LoggerRun, RoundsTheLoggerWokeTooLateForAreCountedApart) {
  plan_.everySeconds = 0.1;
  plan_.sources = {{"a", "x", {}, {"V?"}}};
  HeldStandardError standardError;
  int reads = 0;
  const Reader reader{[&](const std::string &) {
                        if (++reads == 1) {
                          // Past the second round's next one's time.
                          standardError.drainFrom(
                              Clock::now() + std::chrono::milliseconds(350));
                          return problem(Problem::Timeout);
                        }
                        std::raise(SIGINT);
                        return numbers({1});
                      },
                      [] {}};
  (void)vovidi::logger::logReadings(plan_, {reader});
  const std::string said = standardError.end();
  const auto table = rows();
  ASSERT_EQ(table.size(), 3u) << said;
  EXPECT_EQ(table[1].back(), "timeout");
  const long taken = roundAt(table[2][1]);
  EXPECT_GE(taken, 3) << table[2][1];
  EXPECT_EQ(missedFor(said, kWokeLate), taken - 1) << said;
  EXPECT_EQ(said.find(kBusy), std::string::npos) << said;
}

} // namespace run
