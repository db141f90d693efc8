/*
 * Runs a script in step with its replies: the next line is read only once send has returned.
 */
#include "tools/cli/session.h"

#include <cstdio>

#include "tools/cli/interrupt.h"
#include "tools/cli/line_editor.h"
#include "tools/cli/query.h"

namespace vovidi::cli {

namespace {

std::optional<std::string> nextLine() {
  const ReadingInput reading;
  return readInputLine(stdin);
}

} // namespace

void runScript(const SendCommand &send) {
  while (const std::optional<std::string> line = nextLine()) {
    // Trimmed first, so an indented '#' still marks a comment.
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
