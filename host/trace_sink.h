// What the trace of every call needs of the system: the variable, the file
// its lines go to, the local time, the process and a clock that never goes
// back. Only traceSetting is asked while the trace is off, once, at the
// first call. Each platform implements it in its trace sink file
// (host/linux/trace_sink.cpp, host/windows/trace_sink.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vovidi::platform {

// The value of VOVIDI01_TRACE in the process's environment as it is now,
// the host's own changes included; none when the variable is unset.
std::optional<std::string> traceSetting();

// Where trace lines go: a file, or standard error.
struct TraceFile;

// Opens the named file for appending, creating it with the user's default
// permissions. Null, with the system's reason, when it cannot be opened.
TraceFile *openTraceFile(const char *name, std::string &reason);
// Standard error; null, with the reason, where the process has none.
TraceFile *openStandardError(std::string &reason);
// Appends the line in one write request, so that the lines of processes
// sharing the file never mix. False, with the system's reason, when the
// line did not go out whole.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason);
void closeTraceFile(TraceFile *file);

// The one report of a trace given up, without a box: a line on standard
// error, or where a host program has none to show (Windows) a debug string.
void reportTraceProblem(const std::string &sentence);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTime();
std::uint32_t processId();
// A clock that never goes back, unlike the calendar clock: how long a call
// took.
std::int64_t steadyMicroseconds();

} // namespace vovidi::platform
