#include "tools/cli/session.h"

#include <cstdio>

#include "tools/cli/interrupt.h"
#include "tools/cli/line_editor.h"

namespace vovidi::cli {

std::string trimmed(const std::string &line) {
  const char blanks[] = " \t\r";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return "";
  }
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

namespace {

std::optional<std::string> nextLine() {
  const ReadingInput reading;
  return readInputLine(stdin);
}

} // namespace

void runScript(const SendCommand &send) {
  while (const std::optional<std::string> line = nextLine()) {
    const std::string command = trimmed(*line);
    if (command.empty() || command[0] == '#') {
      continue;
    }
    if (!send(command)) {
      return;
    }
  }
}

} // namespace vovidi::cli
