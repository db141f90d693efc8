// Editing and history from libedit, loaded when a session starts so that
// vovidi needs nothing beyond the C library to run: where libedit is
// absent, the terminal's own line discipline edits the line.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "tools/cli/line_editor.h"

namespace vovidi::cli {

namespace {

// libedit's entry points that GNU readline also has, by their C names.
using ReadlineFunction = char *(*)(const char *prompt);
using AddHistoryFunction = int (*)(const char *line);

class EditingLineEditor : public LineEditor {
public:
  EditingLineEditor(ReadlineFunction readline, AddHistoryFunction addHistory)
      : readline_(readline), addHistory_(addHistory) {}

  std::optional<std::string> read(const std::string &prompt) override {
    char *text = readline_(prompt.c_str());
    if (text == nullptr) {
      return std::nullopt;
    }
    std::string line(text);
    std::free(text); // allocated with the C library's malloc
    return line;
  }

  void remember(const std::string &line) override { addHistory_(line.c_str()); }

private:
  ReadlineFunction readline_;
  AddHistoryFunction addHistory_;
};

} // namespace

const char kEndOfInputKey[] = "Ctrl-D";

bool inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::unique_ptr<LineEditor> openLineEditor() {
  // A terminal that cannot move its cursor would show the editor's
  // redrawing as garbage.
  const char *terminal = std::getenv("TERM");
  if (terminal == nullptr || std::strcmp(terminal, "dumb") == 0) {
    return openPlainLineEditor();
  }
  // Kept loaded for the rest of the process: its lines and its terminal
  // settings live in it.
  void *library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return openPlainLineEditor();
  }
  const auto readline =
      reinterpret_cast<ReadlineFunction>(dlsym(library, "readline"));
  const auto addHistory =
      reinterpret_cast<AddHistoryFunction>(dlsym(library, "add_history"));
  if (readline == nullptr || addHistory == nullptr) {
    return openPlainLineEditor();
  }
  // The prompt and the editing go to standard error, as the plain prompt
  // does, so that standard output holds the replies alone.
  if (auto **output = static_cast<std::FILE **>(dlsym(library, "rl_outstream"));
      output != nullptr) {
    *output = stderr;
  }
  return std::make_unique<EditingLineEditor>(readline, addHistory);
}

} // namespace vovidi::cli
