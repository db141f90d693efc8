#include "tools/cli/logger.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include "tools/cli/chart_svg.h"
#include "tools/cli/log_terminal.h"
#include "tools/cli/query.h"
#include "tools/cli/shortest_text.h"
#include "tools/cli/terminal_chart.h"

namespace vovidi::logger {

using cli::shortestText;
using cli::takesCursorMoves;
using cli::terminalColumns;
using cli::writesToTerminal;

namespace {

using Clock = std::chrono::steady_clock;

// The longest --every: a day, which keeps every round's time within the
// clock's range for any count.
constexpr double kLongestEvery = 86400;
constexpr long kMostRounds = 1000000000;
// A round that starts later than this after its time is marked late: the
// system's wake-up takes a millisecond or so, which is no news.
constexpr double kLateMargin = 0.010;
// How often the progress line counts down while the logger waits.
constexpr auto kProgressTick = std::chrono::milliseconds(100);
// The live chart's height in lines, for each query.
constexpr int kChartRows = 4;
constexpr int kWidestChart = 120;

volatile std::sig_atomic_t interruptions = 0;
void (*handlerBeforeRun)(int) = SIG_DFL;

// The first Ctrl-C asks for the end after the round under way; the next one
// goes where it went before the run, which cancels a wait for a reply that
// will not come.
extern "C" void onInterrupt(int) {
  interruptions = 1;
  std::signal(SIGINT, handlerBeforeRun);
}

std::string fixed3(double seconds) {
  char text[32];
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  return std::string(text, end.ptr);
}

// Days since 1970-01-01 of a civil date, for the UTC offset: the C library
// of Windows has no %z that gives it.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

long long secondsOf(const std::tm &time) {
  return daysFromCivil(time.tm_year + 1900LL,
                       static_cast<unsigned>(time.tm_mon + 1),
                       static_cast<unsigned>(time.tm_mday)) *
             86400 +
         time.tm_hour * 3600LL + time.tm_min * 60LL + time.tm_sec;
}

// Where the rows go: a file of the user's or standard output.
class Rows {
public:
  explicit Rows(const std::string &path)
      : path_(path),
        file_(path.empty() ? stdout : std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      std::fprintf(stderr, "vovidi: cannot write %s: %s\n", path.c_str(),
                   std::strerror(errno));
    }
  }
  ~Rows() {
    if (file_ != nullptr && file_ != stdout) {
      std::fclose(file_);
    }
  }
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  bool open() const { return file_ != nullptr; }
  bool toStandardOutput() const { return file_ == stdout; }

  // Writes and flushes one line, so that whatever ends the run keeps it.
  bool write(const std::string &line) {
    const bool written = std::fputs((line + "\n").c_str(), file_) >= 0 &&
                         std::fflush(file_) == 0;
    if (!written && !failed_) {
      std::fprintf(stderr, "vovidi: cannot write %s\n",
                   path_.empty() ? "standard output" : path_.c_str());
    }
    failed_ = failed_ || !written;
    return written;
  }

private:
  std::string path_;
  std::FILE *file_;
  bool failed_ = false;
};

// The progress line and the live chart, drawn at the bottom of a terminal
// and taken away before anything else is written there.
class Display {
public:
  Display(bool rowsToStandardOutput) {
    if (writesToTerminal(stderr)) {
      stream_ = stderr;
    } else if (!rowsToStandardOutput && writesToTerminal(stdout)) {
      stream_ = stdout;
    }
    const char *term = std::getenv("TERM");
    const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
    chart_ = stream_ != nullptr && !dumb && takesCursorMoves(stream_);
  }

  void draw(const std::vector<chart::Series> &series,
            const std::string &progress) {
    if (stream_ == nullptr) {
      return;
    }
    std::string text;
    lines_ = 1;
    if (chart_) {
      const int columns = std::min(terminalColumns(stream_) - 1, kWidestChart);
      for (const std::string &line :
           chart::terminalChart(series, columns, kChartRows)) {
        text += line + "\n";
        ++lines_;
      }
    }
    std::fputs(text.c_str(), stream_);
    showProgress(progress);
  }

  // Rewrites the last line only.
  void showProgress(const std::string &progress) {
    if (stream_ == nullptr) {
      return;
    }
    // Without cursor moves, spaces wipe what a longer line left.
    const std::size_t pad =
        progress.size() < shown_ ? shown_ - progress.size() : 0;
    std::fprintf(stream_, "\r%s%s", progress.c_str(),
                 chart_ ? "\x1b[K" : std::string(pad, ' ').c_str());
    std::fflush(stream_);
    shown_ = progress.size();
  }

  void erase() {
    if (stream_ == nullptr || lines_ == 0) {
      return;
    }
    if (chart_) {
      std::fputs("\r", stream_);
      if (lines_ > 1) {
        std::fprintf(stream_, "\x1b[%dA", lines_ - 1);
      }
      std::fputs("\x1b[J", stream_);
    } else {
      std::fprintf(stream_, "\r%s\r", std::string(shown_, ' ').c_str());
    }
    std::fflush(stream_);
    lines_ = 0;
    shown_ = 0;
  }

private:
  std::FILE *stream_ = nullptr;
  bool chart_ = false;
  int lines_ = 0;
  std::size_t shown_ = 0;
};

std::string header(const Plan &plan) {
  std::string line = "time,seconds";
  for (const std::string &query : plan.queries) {
    line += "," + csvField(query);
  }
  return line + ",late";
}

std::string progress(long taken, long count, double nextInSeconds) {
  std::string text =
      "round " + std::to_string(taken) + "/" + std::to_string(count);
  if (taken < count && nextInSeconds > 0) {
    char next[32];
    const std::to_chars_result end = std::to_chars(
        next, next + sizeof next, nextInSeconds, std::chars_format::fixed, 1);
    text += ", next in " + std::string(next, end.ptr) + " s";
  }
  return text;
}

// Waits until due, counting down on the display; false when Ctrl-C came.
bool waitUntil(Clock::time_point due, Display &display, long taken,
               long count) {
  for (Clock::time_point now = Clock::now(); now < due && !interruptions;
       now = Clock::now()) {
    display.showProgress(progress(
        taken, count, std::chrono::duration<double>(due - now).count()));
    std::this_thread::sleep_until(std::min(due, now + kProgressTick));
  }
  return !interruptions;
}

bool writeChart(const Plan &plan, const std::vector<chart::Series> &series) {
  std::string title = "vovidi " + plan.port + " \u2014";
  for (std::size_t i = 0; i < plan.queries.size(); ++i) {
    title += (i == 0 ? " " : ", ") + plan.queries[i];
  }
  const std::string svg = chart::svgChart(title, series);
  std::FILE *file = std::fopen(plan.chartPath.c_str(), "wb");
  bool written = file != nullptr &&
                 std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
  written = file != nullptr && std::fclose(file) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "vovidi: cannot write the chart %s\n",
                 plan.chartPath.c_str());
  }
  return written;
}

} // namespace

bool interrupted() { return interruptions != 0; }

bool Plan::requested() const {
  return everySeconds || count || !csvPath.empty() || !chartPath.empty();
}

bool isOption(const std::string &arg) {
  return arg == "--every" || arg == "--count" || arg == "--csv" ||
         arg == "--chart";
}

std::optional<double> readDecimal(const std::string &text) {
  double value = 0;
  const char *end = text.data() + text.size();
  const std::from_chars_result read =
      std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || read.ec != std::errc() || read.ptr != end ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

bool takeOption(const std::string &arg, const std::string &value, Plan &plan) {
  const bool twice = arg == "--every"   ? plan.everySeconds.has_value()
                     : arg == "--count" ? plan.count.has_value()
                     : arg == "--csv"   ? !plan.csvPath.empty()
                                        : !plan.chartPath.empty();
  if (twice) {
    std::fprintf(stderr, "vovidi: %s given twice\n", arg.c_str());
    return false;
  }
  if (arg == "--every") {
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
    long count = 0;
    const char *end = value.data() + value.size();
    const std::from_chars_result read =
        std::from_chars(value.data(), end, count);
    if (value.empty() || read.ec != std::errc() || read.ptr != end ||
        count < 1 || count > kMostRounds) {
      std::fprintf(stderr,
                   "vovidi: --count '%s' is not a number of rounds from 1 "
                   "to 1000000000\n",
                   value.c_str());
      return false;
    }
    plan.count = count;
  } else if (value.empty()) {
    std::fprintf(stderr, "vovidi: %s names no file\n", arg.c_str());
    return false;
  } else {
    (arg == "--csv" ? plan.csvPath : plan.chartPath) = value;
  }
  return true;
}

bool takeQueries(const std::vector<std::string> &commands, Plan &plan) {
  if (!plan.everySeconds || !plan.count) {
    std::fprintf(stderr, "vovidi: the logger needs both --every and "
                         "--count\n");
    return false;
  }
  if (commands.empty()) {
    std::fprintf(stderr, "vovidi: the logger needs a query\n");
    return false;
  }
  for (const std::string &command : commands) {
    if (!cli::isQuery(command)) {
      std::fprintf(stderr,
                   "vovidi: the logger reads a number a query: '%s' is no "
                   "query\n",
                   command.c_str());
      return false;
    }
  }
  plan.queries = commands;
  return true;
}

std::string csvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c == '"' ? "\"\"" : std::string(1, c);
  }
  return quoted + "\"";
}

std::string isoTime(long long unixMilliseconds) {
  const long long milliseconds = ((unixMilliseconds % 1000) + 1000) % 1000;
  const std::time_t seconds =
      static_cast<std::time_t>((unixMilliseconds - milliseconds) / 1000);
  // Copied at once: both return the same static record on some systems.
  const std::tm local = *std::localtime(&seconds);
  const std::tm utc = *std::gmtime(&seconds);
  const long long offsetMinutes = (secondsOf(local) - secondsOf(utc)) / 60;
  const long long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text,
                "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(milliseconds), offsetMinutes < 0 ? '-' : '+',
                static_cast<int>(offset / 60), static_cast<int>(offset % 60));
  return text;
}

Outcome logReadings(const Plan &plan, const ReadQuery &read) {
  Outcome outcome;
  Rows rows(plan.csvPath);
  if (!rows.open() || !rows.write(header(plan))) {
    outcome.succeeded = false;
    return outcome;
  }
  std::vector<chart::Series> series;
  for (const std::string &query : plan.queries) {
    series.push_back({query, {}, {}});
  }
  Display display(rows.toStandardOutput());
  interruptions = 0;
  handlerBeforeRun = std::signal(SIGINT, onInterrupt);

  const double every = *plan.everySeconds;
  const long count = *plan.count;
  const Clock::time_point start = Clock::now();
  bool lineUsable = true;
  for (long round = 0; round < count && lineUsable; ++round) {
    const Clock::time_point due =
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(every * double(round)));
    if (!waitUntil(due, display, round, count)) {
      break;
    }
    display.erase();
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const Clock::time_point began = Clock::now();
    const double seconds = std::chrono::duration<double>(began - start).count();
    const double late = std::chrono::duration<double>(began - due).count();
    std::string row = isoTime(stamp.count()) + "," + fixed3(seconds);
    for (chart::Series &one : series) {
      double value = std::numeric_limits<double>::quiet_NaN();
      if (lineUsable) {
        const Reading reading = read(one.name);
        lineUsable = reading.sent;
        outcome.lineFailed = outcome.lineFailed || reading.lineFailed;
        if (reading.value) {
          value = *reading.value;
        }
      }
      outcome.succeeded = outcome.succeeded && std::isfinite(value);
      one.seconds.push_back(seconds);
      one.values.push_back(value);
      row += "," + (std::isfinite(value) ? shortestText(value) : "");
    }
    // Back to back, every round starts as soon as it can by design.
    row += "," + (every > 0 && late > kLateMargin ? fixed3(late) : "");
    outcome.succeeded = rows.write(row) && outcome.succeeded;
    display.draw(series, progress(round + 1, count, 0));
    if (interruptions) {
      break;
    }
  }
  display.erase();
  if (!plan.chartPath.empty()) {
    outcome.succeeded = writeChart(plan, series) && outcome.succeeded;
  }
  std::signal(SIGINT, handlerBeforeRun);
  return outcome;
}

} // namespace vovidi::logger
