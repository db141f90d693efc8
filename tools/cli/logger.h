// vovidi --every SECONDS --count N: the logger. It sends each query once a
// round, reads each reply as a number, and writes a CSV row per round, to a
// file or standard output, flushed as it goes; on a terminal it shows its
// progress and a live chart, and it can end with an SVG chart of the run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vovidi::logger {

struct Plan {
  std::optional<double> everySeconds;
  std::optional<long> count;
  std::string csvPath;   // empty: standard output
  std::string chartPath; // empty: no SVG chart
  std::string port;      // for the chart's title
  std::vector<std::string> queries;

  // Whether any of the logger's options was given.
  bool requested() const;
};

// Whether arg names one of the logger's options, each of which takes a value.
bool isOption(const std::string &arg);

// Takes the option's value into plan; false, having said why on standard
// error, when it is refused.
bool takeOption(const std::string &arg, const std::string &value, Plan &plan);

// Whether the plan can run with these commands as its queries; takes them
// in. False, having said why, when an option is missing or a command is
// not a query.
bool takeQueries(const std::vector<std::string> &commands, Plan &plan);

// One reading, sent and read by the caller, who has said on standard error
// why it failed when it did.
struct Reading {
  std::optional<double> value; // none: the reply was no number, or none came
  bool sent = true;            // false ends the run: the line has failed
  bool lineFailed = false;     // the status turned 0 on this query
};
using ReadQuery = std::function<Reading(const std::string &query)>;

struct Outcome {
  bool succeeded = true;   // every round gave every query a number
  bool lineFailed = false; // some query left the status at 0
};

// Logs the plan's rounds over a port already open. Ctrl-C ends the run once
// the round under way has been written; a second one ends the program.
Outcome logReadings(const Plan &plan, const ReadQuery &read);

// Whether Ctrl-C ended the last run: the program then exits with 130, the
// status a shell gives a program that Ctrl-C ends.
bool interrupted();

// The parts that make a row, exposed for their tests.
std::string csvField(const std::string &text);
// Local time with its offset from UTC, to the millisecond:
// 2026-12-25T23:41:07.250+01:00.
std::string isoTime(long long unixMilliseconds);
// A decimal such as 0.25 or 1e-3, read without regard to the locale; none
// when text is not one whole finite number.
std::optional<double> readDecimal(const std::string &text);

} // namespace vovidi::logger
