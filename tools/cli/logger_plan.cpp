// The logger's options, read and checked before the library is loaded.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "tools/cli/logger.h"
#include "tools/cli/query.h"

namespace vovidi::logger {

namespace {

// The longest --every: a day, which keeps every round's time within the
// clock's range for any count.
constexpr double kLongestEvery = 86400;
// The text of the error in takeCount spells this bound out, so the two change together. It fits a
// long of 32 bits, as on Windows.
constexpr long kMostRounds = 1000000000;
// The longest --for: a year, in seconds; a longer run wants --count.
constexpr double kLongestRun = 366.0 * 86400;

// Case is ignored: "run.SVG" passes, since its last four characters are compared in lower case.
bool endsWithSvg(const std::string &path) {
  if (path.size() < 4) {
    return false;
  }
  std::string end = path.substr(path.size() - 4);
  for (char &c : end) {
    // Through unsigned char because tolower is undefined for a negative char, which a byte of a
    // non-ASCII path can be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return end == ".svg";
}

// A tab is taken as the character itself or as the word. Any other text, the empty one included,
// gives none, which takeOption reports.
std::optional<char> separatorNamed(const std::string &value) {
  if (value == "," || value == ";" || value == "\t") {
    return value[0];
  }
  if (value == "tab") {
    return '\t';
  }
  return std::nullopt;
}

// The whole text must be the number: on "10x" from_chars stops at the x, short of end, and the
// value is refused. A number too large for long is refused through read.ec. plan.count is set once
// every check has passed.
bool takeCount(const std::string &value, Plan &plan) {
  long count = 0;
  const char *end = value.data() + value.size();
  const std::from_chars_result read = std::from_chars(value.data(), end, count);
  if (value.empty() || read.ec != std::errc() || read.ptr != end || count < 1 ||
      count > kMostRounds) {
    std::fprintf(stderr,
                 "vovidi: --count '%s' is not a number of rounds from 1 "
                 "to 1000000000\n",
                 value.c_str());
    return false;
  }
  plan.count = count;
  return true;
}

// takeOption sends every option without a branch of its own here, and whatever is not --csv is
// handled as --chart. An empty path is refused because an empty csvPath or chartPath in the plan
// means the option was not given.
bool takePath(const std::string &arg, const std::string &value, Plan &plan) {
  if (value.empty()) {
    std::fprintf(stderr, "vovidi: %s names no file\n", arg.c_str());
    return false;
  }
  if (arg == "--csv") {
    plan.csvPath = value;
    return true;
  }
  // Refused at once: a chart written in another format than its name says
  // would only be found out when it does not open.
  if (!endsWithSvg(value)) {
    std::fprintf(stderr,
                 "vovidi: --chart '%s': the chart is SVG, its name must end "
                 "in .svg\n",
                 value.c_str());
    return false;
  }
  plan.chartPath = value;
  return true;
}

// Works from what the plan already holds, so it must run before the new value is stored. --setup
// falls through to false: it may be repeated, each one adding a command.
bool givenTwice(const std::string &arg, const Plan &plan) {
  return arg == "--every"     ? plan.everySeconds.has_value()
         : arg == "--count"   ? plan.count.has_value()
         : arg == "--for"     ? plan.forSeconds.has_value()
         : arg == "--csv-sep" ? plan.separator.has_value()
         : arg == "--csv"     ? !plan.csvPath.empty()
         : arg == "--chart"   ? !plan.chartPath.empty()
                              : false;
}

bool checkQueries(const Source &source) {
  if (source.queries.empty()) {
    std::fprintf(stderr, "vovidi: the logger needs a query for %s\n",
                 source.port.c_str());
    return false;
  }
  for (const std::string &command : source.queries) {
    if (!cli::isQuery(command)) {
      std::fprintf(stderr,
                   "vovidi: the logger reads numbers a query: '%s' is no "
                   "query\n",
                   command.c_str());
      return false;
    }
  }
  return true;
}

} // namespace

// The optionals are tested for holding a value, not for the value itself, so --every 0 counts as
// given. Sources count because a --setup alone already makes one.
bool Plan::requested() const {
  return everySeconds || count || forSeconds || !csvPath.empty() ||
         !chartPath.empty() || append || force || decimalComma || separator ||
         !sources.empty();
}

// A separator given by name wins, even ',' together with decimalComma; takeSources refuses that
// pair.
char Plan::csvSeparator() const {
  return separator ? *separator : decimalComma ? ';' : ',';
}

// Keep in step with takeOption: a name added here without a branch there would be taken as a
// chart's path.
bool isOption(const std::string &arg) {
  return arg == "--every" || arg == "--count" || arg == "--for" ||
         arg == "--csv" || arg == "--chart" || arg == "--csv-sep" ||
         arg == "--setup";
}

bool takeFlag(const std::string &arg, Plan &plan) {
  // Points at the member that arg sets, or is null for an unknown name. Unlike the options, a flag
  // given twice is accepted.
  bool Plan::*flag = arg == "--append"          ? &Plan::append
                     : arg == "--force"         ? &Plan::force
                     : arg == "--decimal-comma" ? &Plan::decimalComma
                                                : nullptr;
  if (flag != nullptr) {
    plan.*flag = true;
  }
  return flag != nullptr;
}

std::optional<double> readDecimal(const std::string &text) {
  double value = 0;
  const char *end = text.data() + text.size();
  // from_chars takes no leading blank or '+', and leaves read.ptr at the first character it cannot
  // use, so "1.5V" fails the test against end. It does read "inf" and "nan", which isfinite then
  // turns away.
  const std::from_chars_result read =
      std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || read.ec != std::errc() || read.ptr != end ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> readDuration(const std::string &text) {
  constexpr struct {
    char unit;
    double seconds;
  } kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}};
  // At most one unit letter: "1ms" is no duration, not a minute.
  double scale = 1;
  // A copy, so that the unit can be cut off: "1.5m" leaves "1.5" with a scale of 60 and gives 90
  // seconds.
  std::string number = text;
  for (const auto &unit : kUnits) {
    if (!number.empty() && number.back() == unit.unit) {
      number.pop_back();
      scale = unit.seconds;
      break;
    }
  }
  const std::optional<double> value = readDecimal(number);
  // The limit applies to the scaled value: 8784h is 31622400 seconds, just the limit, and passes,
  // while 8785h does not. Zero is refused here, though --every allows it.
  if (!value || *value <= 0 || *value * scale > kLongestRun) {
    return std::nullopt;
  }
  return *value * scale;
}

bool takeOption(const std::string &arg, const std::string &value, Plan &plan) {
  if (givenTwice(arg, plan)) {
    std::fprintf(stderr, "vovidi: %s given twice\n", arg.c_str());
    return false;
  }
  if (arg == "--every") {
    // Stored before its range is checked, so after a false return the plan can hold a refused
    // value and is not to be run.
    plan.everySeconds = readDecimal(value);
    if (!plan.everySeconds || *plan.everySeconds < 0 ||
        *plan.everySeconds > kLongestEvery) {
      std::fprintf(stderr,
                   "vovidi: --every '%s' is not a number of seconds from 0 "
                   "to 86400\n",
                   value.c_str());
      return false;
    }
  } else if (arg == "--count") {
    return takeCount(value, plan);
  } else if (arg == "--for") {
    plan.forSeconds = readDuration(value);
    if (!plan.forSeconds) {
      std::fprintf(stderr,
                   "vovidi: --for '%s' is not a duration: seconds, or a "
                   "number with s, m or h (90, 1.5m, 2h), up to a year\n",
                   value.c_str());
      return false;
    }
  } else if (arg == "--csv-sep") {
    plan.separator = separatorNamed(value);
    if (!plan.separator) {
      std::fprintf(stderr,
                   "vovidi: --csv-sep '%s' is none of ',', ';' and tab\n",
                   value.c_str());
      return false;
    }
  } else if (arg == "--setup") {
    // Before the PORT is read there is no source yet, so an empty one is made to hold the
    // commands.
    if (plan.sources.empty()) {
      plan.sources.emplace_back();
    }
    plan.sources[0].setup.push_back(value);
  } else {
    return takePath(arg, value, plan);
  }
  return true;
}

bool takeSources(std::vector<Source> sources, Plan &plan) {
  if (!plan.everySeconds) {
    std::fprintf(stderr, "vovidi: the logger needs --every\n");
    return false;
  }
  // Reached only when ',' was asked for by name: --decimal-comma alone makes csvSeparator give
  // ';'.
  if (plan.decimalComma && plan.csvSeparator() == ',') {
    std::fprintf(stderr, "vovidi: --decimal-comma writes 1,5: it wants "
                         "--csv-sep ';' or tab, not ','\n");
    return false;
  }
  if ((plan.append || plan.force) && plan.csvPath.empty()) {
    std::fprintf(stderr, "vovidi: --%s goes with --csv\n",
                 plan.append ? "append" : "force");
    return false;
  }
  if (plan.append && plan.force) {
    std::fprintf(stderr, "vovidi: --append adds to the CSV, --force "
                         "overwrites it: give one\n");
    return false;
  }
  for (const Source &source : sources) {
    if (!checkQueries(source)) {
      return false;
    }
  }
  // Replaces the whole list, including a source that --setup made, so the list passed in must
  // already carry those commands. Nothing in the plan changes when a check above fails.
  plan.sources = std::move(sources);
  return true;
}

} // namespace vovidi::logger
