// Editing and history from libedit, loaded when a session starts so that
// vovidi needs nothing beyond the C library to run: where libedit is
// absent, the terminal's own line discipline edits the line. Either way
// the keys are waited for with poll(), so that the terminal can show what
// the instrument sends between two keys.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cli/line_editor.h"

namespace vovidi::cli {

namespace {

// Whether standard input has keys within milliseconds; a signal ends the
// wait early.
bool keysWithin(int milliseconds) {
  pollfd keys{STDIN_FILENO, POLLIN, 0};
  return poll(&keys, 1, milliseconds) > 0;
}

// libedit's entry points that GNU readline also has, by their C names: its
// alternate interface, which takes one key at a time.
struct Readline {
  void (*install)(const char *prompt, void (*handler)(char *line));
  void (*readKey)();
  void (*remove)();
  int (*redisplay)();
  int (*addHistory)(const char *line);
  int *end; // the length of the line under way
};

// The line libedit's handler was given: none at the end of the input.
std::string enteredLine;
bool entered = false;
bool endOfInput = false;

extern "C" void takeLine(char *line) {
  entered = true;
  endOfInput = line == nullptr;
  enteredLine = line == nullptr ? "" : line;
  std::free(line); // allocated with the C library's malloc
}

class EditingLineEditor : public LineEditor {
public:
  EditingLineEditor(const Readline &readline, std::string prompt)
      : readline_(readline), prompt_(std::move(prompt)) {}
  ~EditingLineEditor() override { stop(); }

  void start() override {
    entered = false;
    readline_.install(prompt_.c_str(), takeLine);
    started_ = true;
    keysTaken_ = false;
  }

  Keys wait(int milliseconds, std::string &line) override {
    if (!keysWithin(milliseconds)) {
      return Keys::None;
    }
    // Every key already typed or pasted is taken before the caller looks
    // at the port again: a look is a call of the library's, and a trace
    // line, for each.
    do {
      readline_.readKey();
    } while (!entered && keysWithin(0));
    keysTaken_ = true;
    if (!entered) {
      return Keys::None;
    }
    stop();
    if (endOfInput) {
      return Keys::End;
    }
    line = enteredLine;
    return Keys::Line;
  }

  // libedit counts the line's length as it reads a key: before the first
  // key of a line it still holds the last line's.
  bool empty() const override {
    return !started_ || !keysTaken_ || *readline_.end == 0;
  }

  void discard() override {
    stop();
    std::fputs("\n", stderr);
    start();
  }

  // The line under way is cleared from the screen, the text written where
  // it was, and libedit told to draw the line again below it.
  void showAbove(std::FILE *stream, const std::string &text) override {
    if (started_) {
      std::fputs("\r\033[K", stderr);
      std::fflush(stderr);
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    if (started_) {
      readline_.redisplay();
    }
  }

  void remember(const std::string &line) override {
    readline_.addHistory(line.c_str());
  }

private:
  // Gives the terminal back its own settings between two lines.
  void stop() {
    if (started_) {
      readline_.remove();
      started_ = false;
    }
  }

  Readline readline_;
  std::string prompt_;
  bool started_ = false;
  bool keysTaken_ = false;
};

// The terminal's line discipline hands over whole lines, and has dropped
// what was typed of one when Ctrl-C came.
class PlainLineEditor : public LineEditor {
public:
  explicit PlainLineEditor(std::string prompt) : prompt_(std::move(prompt)) {}

  void start() override {
    std::fputs(prompt_.c_str(), stderr);
    std::fflush(stderr);
  }

  Keys wait(int milliseconds, std::string &line) override {
    if (takeLine(line)) {
      return Keys::Line;
    }
    if (ended_) {
      // A last line without its line end still counts.
      line.swap(typed_);
      typed_.clear();
      return line.empty() ? Keys::End : Keys::Line;
    }
    if (!keysWithin(milliseconds)) {
      return Keys::None;
    }
    char bytes[4096];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count > 0) {
      typed_.append(bytes, static_cast<std::size_t>(count));
    }
    ended_ = count == 0 || (count < 0 && errno != EINTR);
    return takeLine(line) ? Keys::Line : Keys::None;
  }

  bool empty() const override { return typed_.empty(); }

  void discard() override {
    typed_.clear();
    std::fputs("\n", stderr);
    start();
  }

  // The terminal holds what was typed; the text goes below it, and the
  // prompt after the text.
  void showAbove(std::FILE *stream, const std::string &text) override {
    writeBelowTheLine(stream, text);
    start();
  }

  void remember(const std::string &) override {}

private:
  bool takeLine(std::string &line) {
    const std::size_t end = typed_.find('\n');
    if (end == std::string::npos) {
      return false;
    }
    line = typed_.substr(0, end);
    typed_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  }

  std::string prompt_;
  std::string typed_;
  bool ended_ = false;
};

template <typename Function>
bool find(void *library, const char *name, Function &function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Kept loaded for the rest of the process: its lines and its terminal
// settings live in it.
std::optional<Readline> loadLibedit() {
  void *library = dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
  Readline readline{};
  if (library == nullptr ||
      !find(library, "rl_callback_handler_install", readline.install) ||
      !find(library, "rl_callback_read_char", readline.readKey) ||
      !find(library, "rl_callback_handler_remove", readline.remove) ||
      !find(library, "rl_forced_update_display", readline.redisplay) ||
      !find(library, "add_history", readline.addHistory) ||
      !find(library, "rl_end", readline.end)) {
    // A libedit without one of them is not used, and not kept loaded.
    if (library != nullptr) {
      dlclose(library);
    }
    return std::nullopt;
  }
  // The prompt and the editing go to standard error, as the plain prompt
  // does, so that standard output holds the replies alone.
  if (auto **output = static_cast<std::FILE **>(dlsym(library, "rl_outstream"));
      output != nullptr) {
    *output = stderr;
  }
  // Ctrl-C is vovidi's own: libedit's handler would pass it on as it
  // restores the terminal, each time a key is read.
  if (auto *catchSignals =
          static_cast<int *>(dlsym(library, "rl_catch_signals"));
      catchSignals != nullptr) {
    *catchSignals = 0;
  }
  return readline;
}

// Makes each folder of path that is missing; false when one cannot be.
bool makeFolders(const std::string &path) {
  for (std::size_t slash = path.find('/', 1);;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      return true;
    }
  }
}

} // namespace

const char kEndOfInputKey[] = "Ctrl-D";

bool inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::unique_ptr<LineEditor>
openLineEditor(const std::string &prompt,
               const std::vector<std::string> &history) {
  // A terminal that cannot move its cursor would show the editor's
  // redrawing as garbage.
  const char *terminal = std::getenv("TERM");
  if (terminal == nullptr || std::strcmp(terminal, "dumb") == 0) {
    return std::make_unique<PlainLineEditor>(prompt);
  }
  const std::optional<Readline> readline = loadLibedit();
  if (!readline) {
    return std::make_unique<PlainLineEditor>(prompt);
  }
  auto editor = std::make_unique<EditingLineEditor>(*readline, prompt);
  for (const std::string &line : history) {
    editor->remember(line);
  }
  return editor;
}

// The XDG base directories' state folder: XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state.
std::string historyFile() {
  std::string state;
  if (const char *home = std::getenv("XDG_STATE_HOME");
      home != nullptr && home[0] == '/') {
    state = home;
  } else if (const char *user = std::getenv("HOME");
             user != nullptr && user[0] == '/') {
    state = std::string(user) + "/.local/state";
  } else {
    return "";
  }
  const std::string folder = state + "/vovidi";
  return makeFolders(folder) ? folder + "/history" : "";
}

} // namespace vovidi::cli
