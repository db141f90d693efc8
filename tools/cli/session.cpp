#include "tools/cli/session.h"

#include <cstdio>
#include <memory>

#include "tools/cli/interrupt.h"
#include "tools/cli/line_editor.h"

namespace vovidi::cli {

namespace {

const char kPrompt[] = "vovidi> ";

// A line as the instrument gets it: without the blanks around it, which no
// instrument wants and which would hide a query's '?'.
std::string trimmed(const std::string &line) {
  const char blanks[] = " \t\r";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return "";
  }
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

bool isComment(const std::string &command) {
  return !command.empty() && command[0] == '#';
}

std::optional<std::string> nextLine() {
  const ReadingInput reading;
  return readInputLine(stdin);
}

void runScript(const Exchanges &exchanges) {
  while (const std::optional<std::string> line = nextLine()) {
    const std::string command = trimmed(*line);
    if (command.empty() || isComment(command)) {
      continue;
    }
    if (!exchanges.send(command)) {
      return;
    }
  }
}

void runTerminal(const std::string &port, const Exchanges &exchanges) {
  const std::unique_ptr<LineEditor> editor = openLineEditor();
  std::fprintf(stderr,
               "vovidi: %s is open: type a command; Enter alone reads a reply "
               "still due; quit, exit or %s ends\n",
               port.c_str(), kEndOfInputKey);
  std::string lastCommand;
  for (;;) {
    std::optional<std::string> line;
    {
      const ReadingInput reading;
      line = editor->read(kPrompt);
    }
    if (!line) {
      // The end of the input leaves the cursor after the prompt.
      std::fputs("\n", stderr);
      return;
    }
    const std::string command = trimmed(*line);
    if (command == "quit" || command == "exit") {
      return;
    }
    if (command.empty()) {
      if (!exchanges.readDue(lastCommand.empty() ? "(no command yet)"
                                                 : lastCommand)) {
        return;
      }
      continue;
    }
    editor->remember(command);
    if (isComment(command)) {
      continue;
    }
    lastCommand = command;
    if (!exchanges.send(command)) {
      return;
    }
  }
}

} // namespace

void converse(const std::string &port, const Exchanges &exchanges) {
  if (inputIsTerminal()) {
    runTerminal(port, exchanges);
  } else {
    runScript(exchanges);
  }
}

} // namespace vovidi::cli
