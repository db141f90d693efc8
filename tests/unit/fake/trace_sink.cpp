// The fake trace sink: the variables as scripted, files kept in memory, the
// writers' turn kept, and every request it makes of the system counted.
#include <ctime>

#include "host/trace_sink.h"
#include "tests/unit/fake/platform.h"

namespace vovidi::platform {

struct TraceFile {
  std::string name; // empty for standard error
};

std::optional<std::string> traceSetting(const char *variable) {
  fake::Platform &current = fake::platform();
  ++current.traceVariableReads;
  return std::string(variable) == "VOVIDI01_TRACE" ? current.traceVariable
                                                   : current.traceMaxVariable;
}

TraceFile *openTraceFile(const char *name, std::string &reason) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  if (current.unopenableFiles.count(name) != 0) {
    reason = "Permission denied";
    return nullptr;
  }
  ++current.openTraceFiles;
  current.files[name];
  return new TraceFile{name};
}

TraceFile *openStandardError(std::string &reason) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  if (!current.hasStandardError) {
    reason = "the program has no standard error";
    return nullptr;
  }
  ++current.openTraceFiles;
  return new TraceFile{""};
}

bool beginTraceLine(TraceFile &file, std::uint64_t &size, std::string &reason) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  if (current.inTraceTurn) {
    reason = "the turn taken twice";
    return false;
  }
  current.inTraceTurn = true;
  size = file.name.empty() ? 0 : current.files[file.name].size();
  return true;
}

bool beginNewTraceFile(TraceFile &file, std::uint64_t &size,
                       std::string &reason) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  if (!current.inTraceTurn || file.name.empty()) {
    reason = "a new file outside the turn, or for standard error";
    return false;
  }
  if (current.unrenamableFiles.count(file.name) != 0) {
    reason = "Permission denied";
    return false;
  }
  current.files[file.name + ".1"] = current.files[file.name];
  current.files[file.name].clear();
  size = 0;
  return true;
}

// A line outside the turn would meet other processes' lines and renaming.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  const int number = ++current.traceWrites;
  if (!current.inTraceTurn) {
    reason = "written outside the writers' turn";
    return false;
  }
  if (current.traceWritesFailFrom != 0 &&
      number >= current.traceWritesFailFrom) {
    reason = "No space left on device";
    return false;
  }
  (file.name.empty() ? current.standardError : current.files[file.name]) +=
      line;
  return true;
}

void endTraceLine(TraceFile &) {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  current.inTraceTurn = false;
}

void closeTraceFile(TraceFile *file) {
  --fake::platform().openTraceFiles;
  delete file;
}

void reportTraceProblem(const std::string &sentence) {
  fake::platform().traceProblems.push_back(sentence);
}

// The calendar clock as a UTC date, to the millisecond.
LocalTime localTime() {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  const std::time_t seconds = static_cast<std::time_t>(current.nowMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return LocalTime{utc.tm_year + 1900,
                   utc.tm_mon + 1,
                   utc.tm_mday,
                   utc.tm_hour,
                   utc.tm_min,
                   utc.tm_sec,
                   static_cast<int>(current.nowMs % 1000)};
}

std::uint32_t processId() {
  ++fake::platform().traceSystemRequests;
  return fake::kProcessId;
}

std::int64_t steadyMicroseconds() {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  return current.elapsedMs * 1000;
}

} // namespace vovidi::platform
