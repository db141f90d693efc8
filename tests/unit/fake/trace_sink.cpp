// The fake trace sink: files kept in memory, the writers' turn kept, and
// every request it makes of the system counted.
#include "platform/trace_sink.h"
#include "tests/unit/fake/platform.h"

namespace vovidi::platform {

struct TraceFile {
  std::string name; // empty for standard error
};

TraceFile *openTraceFile(const char *name, std::string &reason) {
  fake::Platform &current = fake::platform();
  // Counted before the outcome is known, so a refused opening is a request too.
  ++current.traceSystemRequests;
  if (current.unopenableFiles.count(name) != 0) {
    reason = "Permission denied";
    return nullptr;
  }
  ++current.openTraceFiles;
  // Naming the entry creates an empty file where there is none and leaves the content of an
  // existing one, so lines are added at its end.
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
  // The turn is one flag for the whole platform, not one per file: a second begin fails until
  // endTraceLine, even for another file.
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
  // Needs the turn from beginTraceLine, and leaves it held for the line that follows.
  if (!current.inTraceTurn || file.name.empty()) {
    reason = "a new file outside the turn, or for standard error";
    return false;
  }
  if (current.unrenamableFiles.count(file.name) != 0) {
    reason = "Permission denied";
    return false;
  }
  // The old content replaces whatever the ".1" file held, so one older file is kept: "trace.log"
  // goes to "trace.log.1" and starts empty again.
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
  // The number goes up before any check, so a write refused for want of the turn uses one up as
  // well.
  const int number = ++current.traceWrites;
  if (!current.inTraceTurn) {
    reason = "written outside the writers' turn";
    return false;
  }
  // With traceWritesFailFrom at 3, writes 1 and 2 succeed and the third and later ones fail; 0
  // switches the failure off.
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

// Frees the handle only. The text stays in the platform's files, where a test can read it after
// closing.
void closeTraceFile(TraceFile *file) {
  --fake::platform().openTraceFiles;
  delete file;
}

void reportTraceProblem(const std::string &sentence) {
  fake::platform().traceProblems.push_back(sentence);
}

std::uint32_t processId() {
  ++fake::platform().traceSystemRequests;
  return fake::kProcessId;
}

} // namespace vovidi::platform
