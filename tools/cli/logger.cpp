#include "tools/cli/logger.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "tools/cli/chart_svg.h"
#include "tools/cli/interrupt_state.h"
#include "tools/cli/log_terminal.h"
#include "tools/cli/logger_summary.h"
#include "tools/cli/monitor.h"
#include "tools/cli/terminal_chart.h"

namespace vovidi::logger {

using cli::Held;
using cli::takesCursorMoves;
using cli::terminalColumns;
using cli::writesToTerminal;

namespace {

using Clock = std::chrono::steady_clock;

// A round that starts later than this after its time is marked late: the
// system's wake-up takes a millisecond or so, which is no news.
constexpr double kLateMargin = 0.010;
// How often the progress line counts down while the logger waits.
constexpr auto kProgressTick = std::chrono::milliseconds(100);
// How often a cancel is given again after the second Ctrl-C.
constexpr auto kCancelAgain =
    std::chrono::milliseconds(cli::kCancelAgainMilliseconds);
// An idle instrument's thread looks again this often; a round wakes it at
// once.
constexpr auto kIdleWait = std::chrono::seconds(1);
// The live chart's height in lines, for each column.
constexpr int kChartRows = 4;
constexpr int kWidestChart = 120;

// Atomic, as the handler may run on any of the run's threads.
std::atomic<int> interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

// The first Ctrl-C asks for the end after the round under way; the next
// ones cancel the waits for replies that will not come. Set again each
// time: some C libraries take the handler back once it has run.
extern "C" void onInterrupt(int) {
  std::signal(SIGINT, onInterrupt);
  ++interruptions;
}

std::string fixed3(double seconds, bool decimalComma) {
  char text[32];
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  std::string written(text, end.ptr);
  if (decimalComma) {
    written[written.find('.')] = ',';
  }
  return written;
}

// Whether a file of that name is there, and, when it is, its first line.
bool firstLine(const std::string &path, std::string &line) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return errno != ENOENT;
  }
  line.clear();
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
    line += static_cast<char>(c);
  }
  std::fclose(file);
  return true;
}

// Whether path can be written, tried without changing a file that is there
// or leaving one that was not.
bool writable(const std::string &path) {
  std::string ignored;
  const bool there = firstLine(path, ignored);
  std::FILE *file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    std::fprintf(stderr, "vovidi: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::fclose(file);
  if (!there) {
    std::remove(path.c_str());
  }
  return true;
}

// The counts of an existing CSV's header, when --append adds to it; none
// when there is no such file or it is empty. False, having said why, when
// its header is not the one this run writes.
bool existingCounts(const Plan &plan,
                    std::optional<std::vector<std::size_t>> &counts) {
  std::string header;
  counts.reset();
  if (!firstLine(plan.csvPath, header) || header.empty()) {
    return true;
  }
  if (!plan.append) {
    std::fprintf(stderr,
                 "vovidi: %s is there already: --append adds to it, --force "
                 "overwrites it\n",
                 plan.csvPath.c_str());
    return false;
  }
  counts = countsInHeader(plan, header);
  if (!counts) {
    std::fprintf(stderr,
                 "vovidi: %s has other columns than this run's: its header "
                 "is %s\n",
                 plan.csvPath.c_str(), header.c_str());
  }
  return counts.has_value();
}

// Where the rows go: a file of the user's or standard output.
class Rows {
public:
  explicit Rows(const Plan &plan) : path_(plan.csvPath) {
    if (path_.empty()) {
      file_ = stdout;
    } else if (plan.force || existingCounts(plan, counts_)) {
      file_ = std::fopen(path_.c_str(), counts_ ? "ab" : "wb");
      if (file_ == nullptr) {
        std::fprintf(stderr, "vovidi: cannot write %s: %s\n", path_.c_str(),
                     std::strerror(errno));
      }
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
  // The counts the header already there holds, with --append.
  const std::optional<std::vector<std::size_t>> &counts() const {
    return counts_;
  }

  // Writes and flushes one line, so that whatever ends the run keeps it.
  bool write(const std::string &line) {
    // fputs may only fill the buffer, so a full disk can first show at the flush; both must
    // succeed.
    const bool written = std::fputs((line + "\n").c_str(), file_) >= 0 &&
                         std::fflush(file_) == 0;
    // The message appears once however many rows fail, while the return value reports each
    // failure.
    if (!written && !failed_) {
      std::fprintf(stderr, "vovidi: cannot write %s\n",
                   path_.empty() ? "standard output" : path_.c_str());
    }
    failed_ = failed_ || !written;
    return written;
  }

private:
  std::string path_;
  std::FILE *file_ = nullptr;
  std::optional<std::vector<std::size_t>> counts_;
  bool failed_ = false;
};

// The progress line and the live chart, drawn at the bottom of a terminal
// and taken away before anything else is written there.
class Display {
public:
  explicit Display(bool rowsToStandardOutput) {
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
    // Counts the progress line; each chart line adds one. erase relies on this count, so the
    // previous picture must be erased before a new draw.
    lines_ = 1;
    if (chart_) {
      // One column stays free, since a line that fills the width may wrap on some terminals and
      // make the count in lines_ wrong.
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
    lines_ = std::max(lines_, 1);
  }

  // Does nothing until draw has set lines_, since showProgress leaves that count alone. Round 0 is
  // due at once, so no countdown comes before the first draw.
  void erase() {
    if (stream_ == nullptr || lines_ == 0) {
      return;
    }
    if (chart_) {
      std::fputs("\r", stream_);
      if (lines_ > 1) {
        // The cursor stands on the last line: with 8 chart lines, lines_ is 9 and it goes up 8. A
        // move by 0 is skipped because terminals commonly take it as 1.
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

std::string progress(long taken, const std::optional<long> &count,
                     double nextInSeconds) {
  std::string text = "round " + std::to_string(taken);
  if (count) {
    text += "/" + std::to_string(*count);
  }
  if (nextInSeconds > 0) {
    char next[32];
    const std::to_chars_result end = std::to_chars(
        next, next + sizeof next, nextInSeconds, std::chars_format::fixed, 1);
    text += ", next in " + std::string(next, end.ptr) + " s";
  }
  return text;
}

std::string chartTitle(const Plan &plan) {
  std::string title = "vovidi";
  if (plan.sources.size() == 1) {
    title += " " + plan.sources[0].port;
  }
  title += " \u2014";
  bool first = true;
  for (const std::string &name : queryNames(plan)) {
    title += (first ? " " : ", ") + name;
    first = false;
  }
  return title;
}

bool writeChart(const Plan &plan, const std::vector<chart::Series> &series) {
  const std::string svg = chart::svgChart(chartTitle(plan), series);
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

const char *problemWord(Problem problem) {
  switch (problem) {
  case Problem::Timeout:
    return "timeout";
  case Problem::NotANumber:
    return "not a number";
  case Problem::Gone:
    return "gone";
  case Problem::Cancelled:
    return "cancelled";
  case Problem::None:
    break;
  }
  return "";
}

// What one instrument did in a round.
enum class Part { Took, Missed, Gone };

// What a query left in a round, for the status column: nothing when it
// gave the numbers its column holds.
std::string whatWasLeft(Part part, const Reply *reply, std::size_t count) {
  if (part != Part::Took) {
    return part == Part::Gone ? "gone" : "missed";
  }
  if (reply->problem != Problem::None) {
    return problemWord(reply->problem);
  }
  const std::size_t came = reply->numbers.size();
  if (came != count) {
    return std::to_string(came) + (came == 1 ? " number" : " numbers") +
           ", not " + std::to_string(count);
  }
  return "";
}

struct Round {
  long index = 0;
  long long unixMilliseconds = 0;
  double seconds = 0;
  double late = 0;
  std::vector<Part> parts;                              // per source
  std::vector<std::optional<std::vector<Reply>>> taken; // per source
};

// One instrument's thread and what it is doing, guarded by the run's lock.
struct Worker {
  const Reader *reader = nullptr;
  const Source *source = nullptr;
  std::optional<long> assigned; // the round it is to take or is taking
  bool gone = false;            // its line failed: it takes no more rounds
  std::unique_ptr<cli::Thread> thread;
};

// A run: the schedule on the calling thread, each instrument on its own.
class Run {
public:
  Run(const Plan &plan, const std::vector<Reader> &readers, Rows &rows)
      : plan_(plan), rows_(rows), display_(rows.toStandardOutput()),
        workers_(plan.sources.size()), names_(queryNames(plan)) {
    for (std::size_t s = 0; s < workers_.size(); ++s) {
      workers_[s].reader = &readers[s];
      workers_[s].source = &plan.sources[s];
    }
    counts_ = rows.counts();
    if (counts_) {
      startSeries();
    }
    try {
      for (Worker &worker : workers_) {
        worker.thread =
            std::make_unique<cli::Thread>([this, &worker] { work(worker); });
      }
    } catch (...) {
      stop(); // the threads started end before the error goes on
      throw;
    }
  }
  ~Run() { stop(); }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  Outcome go();
  const std::vector<chart::Series> &series() const { return series_; }
  const Missed &missed() const { return missed_; }

private:
  void stop();
  void work(Worker &worker);
  std::vector<Reply> take(const Worker &worker);
  Clock::time_point timeOf(long round) const;
  bool due(long round) const;
  // Waits, writing each round as it is done, until `until` or, with
  // allIdle, until every instrument is idle; false when Ctrl-C came.
  bool waitFor(Clock::time_point until, bool allIdle);
  void finish();
  bool dispatch(long round, bool wokeLate);
  void writeDone();
  void writeRound(const Round &round);
  void startSeries();
  void takeCounts(const Round &first);
  bool allIdle() const;

  const Plan &plan_;
  Rows &rows_;
  Display display_;
  std::vector<Worker> workers_;
  const std::vector<std::string> names_; // each query's, as queryNames
  cli::Monitor monitor_;
  bool stopping_ = false;
  std::atomic<bool> cancelling_{false};
  std::deque<Round> underWay_;
  std::optional<std::vector<std::size_t>> counts_;
  std::vector<chart::Series> series_;
  Clock::time_point start_;
  long taken_ = 0;
  Missed missed_;
  bool succeeded_ = true;
};

void Run::stop() {
  {
    const Held held(monitor_);
    stopping_ = true;
    monitor_.notifyAll();
  }
  for (Worker &worker : workers_) {
    worker.thread.reset();
  }
}

void Run::work(Worker &worker) {
  const Held held(monitor_);
  for (;;) {
    while (!stopping_ && !worker.assigned) {
      monitor_.wait(kIdleWait);
    }
    if (!worker.assigned) {
      return;
    }
    const long round = *worker.assigned;
    monitor_.unlock();
    std::vector<Reply> replies = take(worker);
    monitor_.lock();
    const std::size_t s = static_cast<std::size_t>(&worker - workers_.data());
    for (Round &under : underWay_) {
      if (under.index == round) {
        under.taken[s] = replies;
      }
    }
    worker.gone = std::any_of(replies.begin(), replies.end(), [](auto &r) {
      return r.problem == Problem::Gone;
    });
    worker.assigned.reset();
    monitor_.notifyAll();
  }
}

// Every query of the instrument, in turn; after its line has failed, or
// once Ctrl-C has cancelled, none is sent.
std::vector<Reply> Run::take(const Worker &worker) {
  std::vector<Reply> replies;
  for (const std::string &query : worker.source->queries) {
    Reply reply;
    if (!replies.empty() && replies.back().problem == Problem::Gone) {
      reply.problem = Problem::Gone;
    } else if (cancelling_) {
      reply.problem = Problem::Cancelled;
    } else {
      reply = worker.reader->read(query);
    }
    replies.push_back(std::move(reply));
  }
  return replies;
}

bool Run::allIdle() const {
  return std::none_of(workers_.begin(), workers_.end(),
                      [](const Worker &w) { return w.assigned.has_value(); });
}

// Rounds keep to a clock that never goes back: round k is due k times
// --every after the first.
Clock::time_point Run::timeOf(long round) const {
  return start_ + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(*plan_.everySeconds *
                                                    double(round)));
}

// Whether the plan has a round of that number: --count and --for bound it.
bool Run::due(long round) const {
  if (plan_.count && round >= *plan_.count) {
    return false;
  }
  if (!plan_.forSeconds) {
    return true;
  }
  const double every = *plan_.everySeconds;
  const double at =
      every > 0 ? every * double(round)
                : std::chrono::duration<double>(Clock::now() - start_).count();
  return at < *plan_.forSeconds;
}

bool Run::waitFor(Clock::time_point until, bool waitForIdle) {
  for (;;) {
    writeDone();
    const Clock::time_point now = Clock::now();
    if (interruptions > 1) {
      // The waits that will not end by themselves end now.
      cancelling_ = true;
      for (Worker &worker : workers_) {
        if (worker.assigned) {
          worker.reader->cancel();
        }
      }
    }
    if ((interruptions > 0 && !waitForIdle) ||
        (waitForIdle ? allIdle() : now >= until)) {
      return interruptions == 0;
    }
    const double next =
        waitForIdle ? 0 : std::chrono::duration<double>(until - now).count();
    display_.showProgress(progress(taken_, plan_.count, next));
    const auto tick = interruptions > 1 ? kCancelAgain : kProgressTick;
    const Clock::time_point wake =
        waitForIdle ? now + tick : std::min(until, now + tick);
    monitor_.wait(
        std::chrono::duration_cast<std::chrono::microseconds>(wake - now));
  }
}

// A round the logger woke for only after the next one's time is missed
// too, late as it would be; it is the instruments' when every one of them
// is still busy, which it would have been at its time as well.
bool Run::dispatch(long round, bool wokeLate) {
  Round under;
  under.index = round;
  under.unixMilliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  const Clock::time_point began = Clock::now();
  const Clock::time_point due = timeOf(round);
  under.seconds = std::chrono::duration<double>(began - start_).count();
  under.late = std::chrono::duration<double>(began - due).count();
  under.taken.resize(workers_.size());
  bool anyTook = false, anyLeft = false;
  for (Worker &worker : workers_) {
    const Part part = worker.gone       ? Part::Gone
                      : worker.assigned ? Part::Missed
                                        : Part::Took;
    under.parts.push_back(part);
    anyTook = anyTook || part == Part::Took;
    anyLeft = anyLeft || part != Part::Gone;
  }
  if (!anyLeft) {
    return false;
  }
  if (!anyTook) {
    ++missed_.busy;
    return true;
  }
  if (wokeLate) {
    ++missed_.wokeLate;
    return true;
  }
  for (std::size_t s = 0; s < workers_.size(); ++s) {
    if (under.parts[s] == Part::Took) {
      workers_[s].assigned = round;
    }
  }
  underWay_.push_back(std::move(under));
  monitor_.notifyAll();
  return true;
}

// The rounds that every instrument that took them has given back, in order.
void Run::writeDone() {
  while (!underWay_.empty()) {
    const Round &front = underWay_.front();
    for (std::size_t s = 0; s < workers_.size(); ++s) {
      if (front.parts[s] == Part::Took && !front.taken[s]) {
        return;
      }
    }
    writeRound(front);
    underWay_.pop_front();
  }
}

void Run::startSeries() {
  for (const std::string &name : columnNames(plan_, *counts_)) {
    series_.push_back({name, {}, {}});
  }
}

// Each query's count of numbers is the first round's, which every
// instrument takes; the header then says it.
void Run::takeCounts(const Round &first) {
  counts_.emplace();
  for (const auto &taken : first.taken) {
    for (const Reply &reply : *taken) {
      counts_->push_back(reply.problem == Problem::None ? reply.numbers.size()
                                                        : 1);
    }
  }
  startSeries();
  succeeded_ = rows_.write(headerLine(plan_, *counts_)) && succeeded_;
}

void Run::writeRound(const Round &round) {
  display_.erase();
  if (!counts_) {
    takeCounts(round);
  }
  const char separator = plan_.csvSeparator();
  const bool comma = plan_.decimalComma;
  const bool named = counts_->size() > 1;
  std::string row = isoTime(round.unixMilliseconds) + separator +
                    fixed3(round.seconds, comma);
  std::vector<std::string> status;
  std::size_t query = 0, column = 0;
  for (std::size_t s = 0; s < workers_.size(); ++s) {
    const Source &source = plan_.sources[s];
    for (std::size_t q = 0; q < source.queries.size(); ++q, ++query) {
      const std::size_t count = (*counts_)[query];
      const Reply *reply = round.taken[s] ? &(*round.taken[s])[q] : nullptr;
      const std::string &name = names_[query];
      if (reply != nullptr && !reply->message.empty()) {
        std::fprintf(stderr, "%s\n", reply->message.c_str());
      }
      const std::string left = whatWasLeft(round.parts[s], reply, count);
      if (!left.empty()) {
        status.push_back((named ? name + " " : "") + left);
      }
      // A round missed is the schedule's, and said: no call failed.
      succeeded_ =
          succeeded_ && (round.parts[s] == Part::Missed ||
                         (reply != nullptr && reply->problem == Problem::None));
      for (std::size_t k = 0; k < count; ++k, ++column) {
        double value = std::numeric_limits<double>::quiet_NaN();
        if (reply != nullptr && reply->problem == Problem::None &&
            k < reply->numbers.size()) {
          value = reply->numbers[k];
        }
        series_[column].seconds.push_back(round.seconds);
        series_[column].values.push_back(value);
        row += separator;
        row += std::isfinite(value) ? numberText(value, comma) : "";
      }
    }
  }
  std::string statusText;
  for (const std::string &one : status) {
    statusText += (statusText.empty() ? "" : "; ") + one;
  }
  // Back to back, every round starts as soon as it can by design.
  const bool late = *plan_.everySeconds > 0 && round.late > kLateMargin;
  row += separator + (late ? fixed3(round.late, comma) : "") + separator +
         csvField(statusText, separator);
  succeeded_ = rows_.write(row) && succeeded_;
  display_.draw(series_, progress(taken_, plan_.count, 0));
}

// Waits for the rounds under way, cancelling them after a second Ctrl-C.
void Run::finish() {
  (void)waitFor(Clock::now(), true);
  writeDone();
  display_.erase();
}

Outcome Run::go() {
  const Held held(monitor_);
  start_ = Clock::now();
  const double every = *plan_.everySeconds;
  for (long round = 0; due(round); ++round) {
    const Clock::time_point at = timeOf(round);
    // Back to back, a round waits for the one before it; on a schedule it
    // waits for its time, and an instrument still busy then misses it.
    if (!waitFor(at, every == 0) || !due(round)) {
      break;
    }
    const bool wokeLate = every > 0 && Clock::now() >= timeOf(round + 1);
    if (!dispatch(round, wokeLate)) {
      break; // every instrument has gone
    }
    taken_ = round + 1;
  }
  finish();
  Outcome outcome;
  outcome.succeeded = succeeded_;
  return outcome;
}

} // namespace

bool interrupted() { return interruptions != 0; }

bool checkPaths(const Plan &plan) {
  if (!plan.csvPath.empty()) {
    std::optional<std::vector<std::size_t>> counts;
    if ((!plan.force && !existingCounts(plan, counts)) ||
        !writable(plan.csvPath)) {
      return false;
    }
  }
  return plan.chartPath.empty() || writable(plan.chartPath);
}

Outcome logReadings(const Plan &plan, const std::vector<Reader> &readers) {
  Outcome outcome;
  Rows rows(plan);
  if (!rows.open()) {
    outcome.succeeded = false;
    return outcome;
  }
  interruptions = 0;
  void (*before)(int) = std::signal(SIGINT, onInterrupt);
  std::vector<chart::Series> series;
  Missed missed;
  {
    Run run(plan, readers, rows);
    outcome = run.go();
    series = run.series();
    missed = run.missed();
  }
  std::signal(SIGINT, before);
  std::fputs(summary(series, missed).c_str(), stderr);
  if (!plan.chartPath.empty()) {
    outcome.succeeded = writeChart(plan, series) && outcome.succeeded;
  }
  return outcome;
}

} // namespace vovidi::logger
