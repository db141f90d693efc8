// A trace file as the end-to-end tests read it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

struct TraceLine {
  std::string second; // "YYYY-MM-DD HH:MM:SS", local time
  int millisecond = 0;
  std::string processId;
  std::string call; // the function, its arguments, results and boxes
  int status = -1;
  double tookMs = -1;
};

// Every line must be whole and of the trace's form.
inline std::vector<TraceLine> traceLines(const std::string &path) {
  static const std::regex form(
      R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) )"
      R"(pid=(\d+) (.+) status=([01]) took=(\d+\.\d{3})ms)");
  std::ifstream file(path, std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf();
  const std::string contents = read.str();
  EXPECT_TRUE(contents.empty() || contents.back() == '\n') << "a cut line";
  std::vector<TraceLine> lines;
  std::istringstream stream(contents);
  std::string line;
  std::smatch match;
  while (std::getline(stream, line)) {
    EXPECT_TRUE(std::regex_match(line, match, form)) << line.substr(0, 300);
    lines.push_back(TraceLine{match[1], std::stoi(match[2].str()), match[3],
                              match[4], std::stoi(match[5].str()),
                              std::stod(match[6].str())});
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
// backslashes doubled.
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
