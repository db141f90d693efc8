#include "tools/cli/line_editor.h"

namespace vovidi::cli {

namespace {

class PlainLineEditor : public LineEditor {
public:
  std::optional<std::string> read(const std::string &prompt) override {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    return readInputLine(stdin);
  }
  // The terminal's line discipline, or the console, keeps what it keeps.
  void remember(const std::string &) override {}
};

} // namespace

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

std::unique_ptr<LineEditor> openPlainLineEditor() {
  return std::make_unique<PlainLineEditor>();
}

} // namespace vovidi::cli
