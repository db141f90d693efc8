// What the trace of every call needs of the system besides its variables
// (platform/environment.h): the file its lines go to and the process; the
// local time and the clock that never goes back that it reads are those of
// platform/clock.h. While the trace is off, none of it is asked. Each
// platform implements it in two files of its folder: trace_sink.cpp (the
// process) and trace_file.cpp (the file, the writers' turn on it and its
// renaming).
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace vovidi::platform {

// Where trace lines go: a file, or standard error.
struct TraceFile;

// Opens the named file for appending, creating it with the user's default
// permissions. Only a regular file: the name is opened without waiting (a
// FIFO with no reader, a device), and anything else is refused before a
// byte goes to it, what it is as the reason. Null, with the reason, when it
// cannot be opened or is refused.
TraceFile *openTraceFile(const char *name, std::string &reason);
// Standard error; null, with the reason, where the process has none.
TraceFile *openStandardError(std::string &reason);

// The writers' turn on a file, shared with every process that appends to
// it: from beginTraceLine to endTraceLine no other writer writes to the
// file or renames it. Gives the size of the file the name names now; where
// another writer has renamed it since, the file under the name is opened
// first, checked as openTraceFile checks it. Standard error takes no turn
// and gives 0. False, with the reason, when the file is gone for good.
bool beginTraceLine(TraceFile &file, std::uint64_t &size, std::string &reason);
// Within the turn, on a file: renames it to NAME.1, replacing an older one,
// and opens a new one under the name, giving its size (another writer may
// have begun it meanwhile). False, with the reason, when it was not renamed
// or the new file cannot be opened.
bool beginNewTraceFile(TraceFile &file, std::uint64_t &size,
                       std::string &reason);
// Within the turn: appends the line in one write request, so that the lines
// of processes sharing the file never mix. False, with the system's reason,
// when the line did not go out whole.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason);
// After every beginTraceLine that succeeded, whatever came of the line.
void endTraceLine(TraceFile &file);
void closeTraceFile(TraceFile *file);

// The one report of a trace given up, without a box: a line on standard
// error, or where a host program has none to show (Windows) a debug string.
void reportTraceProblem(const std::string &sentence);

std::uint32_t processId();

} // namespace vovidi::platform
