// vovidi --every SECONDS: the logger. It sends each query once a round to
// each instrument of the bench, each instrument on a thread of its own,
// reads each reply as numbers, and writes a CSV row per round, to a file
// or standard output, flushed as it goes; on a terminal it shows its
// progress and a live chart, it ends with a summary of each column, and it
// can write an SVG chart of the run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vovidi::logger {

// One instrument of the bench: its port, the mode it is opened with, the
// commands sent to it once before the first round, and its queries.
struct Source {
  std::string port;
  std::string mode;
  std::vector<std::string> setup;
  std::vector<std::string> queries;
};

struct Plan {
  std::optional<double> everySeconds;
  std::optional<long> count;        // none: until Ctrl-C or forSeconds
  std::optional<double> forSeconds; // none: until Ctrl-C or count
  std::string csvPath;              // empty: standard output
  std::string chartPath;            // empty: no SVG chart
  bool append = false;              // add to an existing CSV of this header
  bool force = false;               // overwrite an existing CSV
  bool decimalComma = false;        // 1,5 for 1.5
  std::optional<char> separator;    // none: ',' or, with decimalComma, ';'
  // The first one the command line's PORT. A --setup before it makes the
  // first, its port and mode given once the PORT is read.
  std::vector<Source> sources;

  // Whether any of the logger's options was given.
  bool requested() const;
  // The character between two fields.
  char csvSeparator() const;
};

// Whether arg names one of the logger's options that take a value.
bool isOption(const std::string &arg);

// Takes the option's value into plan; false, having said why on standard
// error, when it is refused.
bool takeOption(const std::string &arg, const std::string &value, Plan &plan);

// Takes a flag of the logger's (--append, --force, --decimal-comma); false
// when arg is none of them.
bool takeFlag(const std::string &arg, Plan &plan);

// Whether the plan can run with these sources; takes them in. False,
// having said why, when an option is missing, two rule each other out, or
// a command is not a query.
bool takeSources(std::vector<Source> sources, Plan &plan);

// What a round left of one query.
enum class Problem { None, Timeout, NotANumber, Gone, Cancelled };

// One reply, sent and read by the caller.
struct Reply {
  std::vector<double> numbers; // with Problem::None, at least one
  Problem problem = Problem::None;
  std::string message; // why it failed, for standard error
};

// An instrument as the logger reads it: read runs on the instrument's own
// thread; cancel, from another thread, ends a wait read is in.
struct Reader {
  std::function<Reply(const std::string &query)> read;
  std::function<void()> cancel;
};

struct Outcome {
  bool succeeded = true; // every round gave every query its numbers
};

// Logs the plan's rounds over the instruments, already open, a reader for
// each of plan.sources. Ctrl-C ends the run once the round under way has
// been written; a second one cancels the waits under way.
Outcome logReadings(const Plan &plan, const std::vector<Reader> &readers);

// Whether the paths are fit for the run, said on standard error when they
// are not: the CSV new, or --append or --force given, and writable; the
// chart writable. Nothing is left behind.
bool checkPaths(const Plan &plan);

// Whether Ctrl-C ended the last run: the program then exits with 130, the
// status a shell gives a program that Ctrl-C ends.
bool interrupted();

// The parts that make a row and a summary, exposed for their tests.
std::string csvField(const std::string &text, char separator = ',');
// A line's fields as csvField writes them, quotes taken away.
std::vector<std::string> csvFields(const std::string &line, char separator);
// Local time with its offset from UTC, to the millisecond:
// 2026-12-25T23:41:07.250+01:00.
std::string isoTime(long long unixMilliseconds);
// A decimal such as 0.25 or 1e-3, read without regard to the locale; none
// when text is not one whole finite number.
std::optional<double> readDecimal(const std::string &text);
// A duration: seconds, or a number followed by s, m or h (90, 1.5m, 2h).
std::optional<double> readDuration(const std::string &text);
// A reply's numbers: each field between commas one number, blanks around
// it allowed, a leading '+' too (+1.5E+00,2.5); none when any is not.
std::optional<std::vector<double>> numbersOf(const std::string &reply);
// A number as a cell holds it: the shortest text that reads back the same.
std::string numberText(double value, bool decimalComma);

// Each query's name, in the order of the sources and their queries: the
// query, with its port before it when there are several sources.
std::vector<std::string> queryNames(const Plan &plan);
// The names of the reading columns: for each source and query, the query
// (with its port when there are several sources), and " #k" after it for
// each of its numbers when it has more than one. counts[i] is how many
// numbers the i-th query of all sources gives.
std::vector<std::string> columnNames(const Plan &plan,
                                     const std::vector<std::size_t> &counts);
// The CSV's header line.
std::string headerLine(const Plan &plan,
                       const std::vector<std::size_t> &counts);
// The counts a header written for the plan holds; none when it is no such
// header.
std::optional<std::vector<std::size_t>> countsInHeader(const Plan &plan,
                                                       const std::string &line);

} // namespace vovidi::logger
