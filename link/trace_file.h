// How a trace line gets into its file: within the turn of every process that
// writes the file, and into a new file when it would take the one there past
// the size bound. The file before goes to NAME.1, so that the trace is never
// more than two files and the newest lines are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/trace_sink.h"

namespace vovidi::trace {

// 16 MiB, unless VOVIDI01_TRACE_MAX sets another bound.
inline constexpr std::uint64_t kDefaultSizeBound = 16 * 1024 * 1024;

// The bound that VOVIDI01_TRACE_MAX gives: a count of bytes above 0 in
// decimal digits and nothing else. None for anything else (a sign, a
// space, a unit such as "16M", or more than 64 bits hold).
std::optional<std::uint64_t> parseSizeBound(std::string_view setting);

// Whether a file holding `size` bytes is begun anew before the line: when
// the line would take it past the bound. An empty file takes any line,
// so that one longer than the bound still goes, alone in its file.
bool beginsNewFile(std::uint64_t size, std::size_t lineLength,
                   std::uint64_t bound);

// What stopped a line, for the report of a trace given up.
struct Failure {
  bool renaming; // to NAME.1, else writing
  std::string reason;
};

// Appends the line whole, first renaming the file to NAME.1 when the line
// would take it past the bound; none for standard error. At most one new
// file a line: where other writers put their lines in the new file first,
// this line follows them all the same, so that a file holds at most the
// bound and one line.
std::optional<Failure> appendLine(platform::TraceFile &file,
                                  const std::string &line,
                                  std::optional<std::uint64_t> bound);

} // namespace vovidi::trace
