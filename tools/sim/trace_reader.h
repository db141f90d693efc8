// A line of the library's trace read back: the call, its arguments and what
// it gave back, with every quoted field's escapes undone. The format is the
// one link/trace_line.h writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vovidi::learn {

struct TraceField {
  std::string name;
  std::string value; // the bytes, escapes undone; a word as it stands
};

struct TraceCall {
  std::string startedAt; // "YYYY-MM-DD HH:MM:SS.mmm", local time
  std::string processId;
  std::int32_t instrument = 0; // the handle; 0 for the nine's instrument
  std::string function;
  std::vector<TraceField> arguments;
  std::vector<TraceField> results; // after "->", the boxes among them
  int status = 0;

  // The first field of that name; null when the line has none.
  const TraceField *argument(std::string_view name) const;
  const TraceField *result(std::string_view name) const;
};

// The call a whole line of the trace records (without its LF); nullopt for
// anything else, a line cut short among them.
std::optional<TraceCall> readTraceLine(std::string_view line);

} // namespace vovidi::learn
