#include "tools/cli/line_editor.h"

namespace vovidi::cli {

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
    return std::nullopt;
  }
  return line;
}

} // namespace vovidi::cli
