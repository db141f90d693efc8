/*
 * Loads the prompt's saved lines and appends new ones, opening and closing the file within each
 * call.
 */
#include "tools/cli/history.h"

#include <cstdio>
#include <deque>

#include "tools/cli/line_editor.h"

namespace vovidi::cli {

std::vector<std::string> loadHistory(const std::string &path) {
  std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return {};
  }
  std::deque<std::string> kept;
  std::size_t count = 0;
  while (const std::optional<std::string> line = readInputLine(file)) {
    ++count;
    kept.push_back(*line);
    if (kept.size() > kHistoryKept) {
      kept.pop_front();
    }
  }
  std::fclose(file);
  std::vector<std::string> lines(kept.begin(), kept.end());
  // count is of lines read, not kept: 1999 leave the file alone, 2000 cut it to the last 1000, so
  // about 1000 appends pass between rewrites.
  if (count >= 2 * kHistoryKept) {
    if (std::FILE *shorter = std::fopen(path.c_str(), "wb")) {
      for (const std::string &line : lines) {
        std::fprintf(shorter, "%s\n", line.c_str());
      }
      std::fclose(shorter);
    }
  }
  return lines;
}

bool appendHistory(const std::string &path, const std::string &line) {
  std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fprintf(file, "%s\n", line.c_str()) >= 0;
  // fclose comes first so that the file is closed even after a failed write; buffered text may
  // fail only there.
  return std::fclose(file) == 0 && written;
}

} // namespace vovidi::cli
