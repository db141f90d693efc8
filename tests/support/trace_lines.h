// A trace file as the end-to-end tests read it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sim/trace_reader.h"

struct TraceLine {
  std::string second; // "YYYY-MM-DD HH:MM:SS", local time
  int millisecond = 0;
  std::string processId;
  std::string call; // the function, its arguments, results and boxes
  int status = -1;
  double tookMs = -1;
};

// Every line must be whole and of the trace's form, as vovidi-sim's reader
// reads it, every quoted field's escapes included; one that is not is a
// failure, and an empty TraceLine in its place keeps the others' indices.
inline std::vector<TraceLine> traceLines(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf();
  const std::string contents = read.str();
  EXPECT_TRUE(contents.empty() || contents.back() == '\n') << "a cut line";
  std::vector<TraceLine> lines;
  std::istringstream stream(contents);
  std::string line;
  while (std::getline(stream, line)) {
    const std::optional<vovidi::learn::TraceCall> call =
        vovidi::learn::readTraceLine(line);
    if (!call) {
      ADD_FAILURE() << "not a line of the trace: " << line.substr(0, 300);
      lines.emplace_back();
      continue;
    }
    // The reader took the line whole: the call's text lies between the
    // process and the ending "status=S took=N.NNNms".
    const std::size_t callAt = line.find(' ', 24) + 1;
    const std::size_t statusAt = line.rfind(" status=");
    const std::size_t tookAt = line.rfind(" took=") + 6;
    lines.push_back(TraceLine{
        call->startedAt.substr(0, 19), std::stoi(call->startedAt.substr(20)),
        call->processId, line.substr(callAt, statusAt - callAt), call->status,
        std::stod(line.substr(tookAt, line.size() - 2 - tookAt))});
  }
  return lines;
}

// When the line's call began, on the calendar clock.
inline std::chrono::system_clock::time_point startOf(const TraceLine &line) {
  std::tm local{};
  std::istringstream(line.second) >> std::get_time(&local, "%Y-%m-%d %H:%M:%S");
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::milliseconds(line.millisecond);
}

// Printable text as a trace line quotes it: a port such as \\.\COM12 has its
// backslashes doubled. Written out here, from the trace's page, rather than
// taken from the library, so that a test checks the library's escaping
// rather than its own copy of it.
inline std::string quoted(const std::string &text) {
  std::string shown = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      shown += '\\';
    }
    shown += c;
  }
  return shown + "\"";
}
