// The logger's pure parts: the chart's tick steps, tick texts, scales,
// panels and escaping, the terminal chart's bars, the text of a row and of
// its header; and runs over instruments the test plays, for what each
// round leaves and how the rounds keep to the schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
#include "tools/cli/query.h"
#include "tools/cli/terminal_chart.h"

namespace {

using namespace vovidi::chart;

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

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
    ASSERT_EQ(ticks.size(), c.ticks.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12);
    }
  }
}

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
    tzset();
    EXPECT_EQ(vovidi::logger::isoTime(c.milliseconds), c.text) << c.zone;
  }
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
      {"90", 90.0},          {"90s", 90.0},         {"1.5m", 90.0},
      {"2h", 7200.0},        {"0.5", 0.5},          {"0", std::nullopt},
      {"-1m", std::nullopt}, {"1d", std::nullopt},  {"m", std::nullopt},
      {"", std::nullopt},    {"1 h", std::nullopt}, {"400000h", std::nullopt},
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

// A round whose time comes while every instrument is still busy is missed,
// and the next one keeps to the schedule rather than running late.
TEST_F(LoggerRun, MissedRoundsAreSkippedAndCounted) {
  plan_.everySeconds = 0.1;
  plan_.sources = {{"a", "x", {}, {"V?"}}};
  int reads = 0;
  const Reader reader{[&](const std::string &) {
                        if (++reads == 1) {
                          // Past the second round's time.
                          std::this_thread::sleep_for(
                              std::chrono::milliseconds(250));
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
  // The second row is a later round's, taken at its time or after it.
  EXPECT_GE(std::stod(table[2][1]), 0.1995);
  EXPECT_NE(said.find(" missed: every instrument was still busy"),
            std::string::npos)
      << said;
}

} // namespace run
