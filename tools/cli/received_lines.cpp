/*
 * Cuts incoming bytes into lines and makes lines readable. Chunks may break anywhere, because
 * held_ carries the unfinished tail from one take to the next until takeHeld empties it. The text
 * functions keep no state.
 */
#include "tools/cli/received_lines.h"

#include <cstdio>

namespace vovidi::cli {

std::vector<std::string> ReceivedLines::take(const char *bytes,
                                             std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const char byte = bytes[i];
    // A held CR ends its line here, with this LF or before this byte.
    if (!held_.empty() && held_.back() == '\r') {
      if (byte == '\n') {
        lines.push_back(held_ + '\n');
        held_.clear();
        continue;
      }
      // The CR stood alone: "a\rb" gives "a\r" here, and b starts the next line.
      lines.push_back(held_);
      held_.clear();
    }
    held_ += byte;
    if (byte == '\n') {
      lines.push_back(held_);
      held_.clear();
    }
  }
  return lines;
}

std::string ReceivedLines::takeHeld() {
  std::string line;
  // The swap empties held_, so an LF that comes after its CR was taken becomes a line of its own.
  line.swap(held_);
  return line;
}

std::string visibleText(const std::string &line) {
  std::string text;
  for (const char byte : line) {
    // Where char is signed, 0xe9 would otherwise print as ffffffe9 and overflow the escape's four
    // characters.
    const auto code = static_cast<unsigned char>(byte);
    if (byte == '\r') {
      text += "\\r";
    } else if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\\') {
      // Doubled, so that a backslash received cannot pass for an escape.
      text += "\\\\";
    } else if (code < 0x20 || code > 0x7e) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", code);
      text += escape;
    } else {
      text += byte;
    }
  }
  return text;
}

std::string shownLine(const std::string &line, bool hex) {
  if (!hex) {
    const std::size_t end = line.find_last_not_of("\r\n");
    return end == std::string::npos ? "" : line.substr(0, end + 1);
  }
  std::string shown = visibleText(line) + " ";
  for (const char byte : line) {
    char digits[4];
    std::snprintf(digits, sizeof digits, " %02x",
                  static_cast<unsigned char>(byte));
    shown += digits;
  }
  return shown;
}

} // namespace vovidi::cli
