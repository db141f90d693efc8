/*
 * Writes text beneath a typed line that cannot be redrawn, and builds input lines byte by byte.
 */
#include "tools/cli/line_editor.h"

namespace vovidi::cli {

void writeBelowTheLine(std::FILE *stream, const std::string &text) {
  std::fputs("\n", stderr);
  // Flushed first, as stream may have a buffer of its own and overtake the newline.
  std::fflush(stderr);
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

std::optional<std::string> readInputLine(std::FILE *input) {
  std::string line;
  for (int byte = std::getc(input); byte != EOF; byte = std::getc(input)) {
    if (byte == '\n') {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    line += static_cast<char>(byte);
  }
  // A last line without its line end still counts.
  if (line.empty()) {
    // A blank line never gets here: its LF already returned an empty string.
    return std::nullopt;
  }
  return line;
}

} // namespace vovidi::cli
