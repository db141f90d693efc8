// The fake trace sink: the variable as scripted, files kept in memory, and
// every request it makes of the system counted.
#include <ctime>

#include "host/trace_sink.h"
#include "tests/unit/fake/platform.h"

namespace vovidi::platform {

struct TraceFile {
  std::string name; // empty for standard error
};

std::optional<std::string> traceSetting() {
  fake::Platform &current = fake::platform();
  ++current.traceVariableReads;
  return current.traceVariable;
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

bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  ++fake::platform().traceSystemRequests;
  const int number = ++fake::platform().traceWrites;
  if (fake::platform().traceWritesFailFrom != 0 &&
      number >= fake::platform().traceWritesFailFrom) {
    reason = "No space left on device";
    return false;
  }
  (file.name.empty() ? fake::platform().standardError
                     : fake::platform().files[file.name]) += line;
  return true;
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
