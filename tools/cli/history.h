// The prompt's history across sessions: a file of the commands typed, one
// a line, the newest last, appended to as each is typed so that a session
// that ends badly keeps what it had.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vovidi::cli {

// The most lines a session starts with.
inline constexpr std::size_t kHistoryKept = 1000;

// The last kHistoryKept lines of the file, none when there is none. A file
// grown to twice that is written again with those alone.
std::vector<std::string> loadHistory(const std::string &path);

// Adds line at the file's end; false when it cannot be written.
bool appendHistory(const std::string &path, const std::string &line);

} // namespace vovidi::cli
