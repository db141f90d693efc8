// The trace's file, its whole life: opened at the first call from the
// variable that names it (standard error for "-" or "stderr"), each line
// appended within the turn of every process that writes the file, and a new
// file begun when a line would take the one there past the size bound that
// the other variable sets. The file before goes to NAME.1, so that the
// trace is never more than two files and the newest lines are kept. A file
// that cannot be opened or written is given up after one report, without a
// box. The variables are named in trace_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vovidi::trace {

// 16 MiB, unless the bound's variable sets another one.
inline constexpr std::uint64_t kDefaultSizeBound = 16 * 1024 * 1024;

// The bound that the variable gives: a count of bytes above 0 in decimal
// digits and nothing else. None for anything else (a sign, a space, a unit
// such as "16M", or more than 64 bits hold), which is reported, and the
// default kept: a slip in it neither leaves the disk to fill nor loses the
// trace.
std::optional<std::uint64_t> parseSizeBound(std::string_view setting);

// Whether a file holding `size` bytes is begun anew before the line: when
// the line would take it past the bound. An empty file takes any line,
// so that one longer than the bound still goes, alone in its file.
bool beginsNewFile(std::uint64_t size, std::size_t lineLength,
                   std::uint64_t bound);

// Whether lines go to a file. The first time it is asked after load, it
// reads the variables and opens the file they name; it asks the system
// nothing more while the trace is off. False while the trace is off, and
// once it is given up.
bool hasFile() noexcept;

// Appends the line whole, first renaming the file to NAME.1 when the line
// would take it past the bound (never standard error). At most one new file
// a line: where other writers put their lines in the new file first, this
// line follows them all the same, so that a file holds at most the bound
// and one line. False when the line did not go: the file is then given up,
// after its one report.
bool writeLine(const std::string &line) noexcept;

// Memory ran out: the file is given up, after its one report.
void giveUpFileForMemory() noexcept;

// Back to the state at load: the file closed, the variables to be read
// again at the next call.
void closeFile();

} // namespace vovidi::trace
