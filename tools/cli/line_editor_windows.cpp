// The console edits the line itself: in its cooked mode a read returns a
// whole line, with the arrow keys, F7's list and the history of what was
// typed. A thread of its own reads the lines, so that the terminal can
// show what the instrument sends while the console waits for Enter.
#include <windows.h>

#include <deque>
#include <memory>

#include "tools/cli/interrupt_state.h"
#include "tools/cli/line_editor.h"

namespace vovidi::cli {

namespace {

// The lines the reading thread has taken, shared with it: it outlives the
// editor, since a console read cannot be cut short. (The system's own lock
// and condition: this toolchain's C++ library has no threads of its own.)
struct ConsoleLines {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE came = CONDITION_VARIABLE_INIT;
  std::deque<std::string> lines;
  bool ended = false;
};

// Ctrl-C ends the console's read as the end of the input would: an end
// that a Ctrl-C came with is no end.
void readLines(const std::shared_ptr<ConsoleLines> &shared) {
  for (;;) {
    const int interruptsBefore = interruptCount;
    std::optional<std::string> line = readInputLine(stdin);
    if (!line) {
      std::clearerr(stdin);
      Sleep(50);
      if (interruptCount != interruptsBefore) {
        continue;
      }
    }
    AcquireSRWLockExclusive(&shared->lock);
    if (line) {
      shared->lines.push_back(*line);
    } else {
      shared->ended = true;
    }
    ReleaseSRWLockExclusive(&shared->lock);
    WakeConditionVariable(&shared->came);
    if (!line) {
      return;
    }
  }
}

// The thread's start, given its own hold on the lines.
DWORD WINAPI readLinesThread(void *given) {
  const std::unique_ptr<std::shared_ptr<ConsoleLines>> shared(
      static_cast<std::shared_ptr<ConsoleLines> *>(given));
  readLines(*shared);
  return 0;
}

class ConsoleLineEditor : public LineEditor {
public:
  explicit ConsoleLineEditor(std::string prompt) : prompt_(std::move(prompt)) {
    auto *held = new std::shared_ptr<ConsoleLines>(shared_);
    const HANDLE thread =
        CreateThread(nullptr, 0, readLinesThread, held, 0, nullptr);
    if (thread == nullptr) {
      delete held;
      shared_->ended = true;
    } else {
      CloseHandle(thread);
    }
  }

  void start() override {
    std::fputs(prompt_.c_str(), stderr);
    std::fflush(stderr);
  }

  Keys wait(int milliseconds, std::string &line) override {
    ConsoleLines &shared = *shared_;
    AcquireSRWLockExclusive(&shared.lock);
    if (shared.lines.empty() && !shared.ended) {
      // Woken early by a line, or spuriously: the caller looks again.
      SleepConditionVariableSRW(&shared.came, &shared.lock,
                                static_cast<DWORD>(milliseconds), 0);
    }
    Keys keys = shared.ended ? Keys::End : Keys::None;
    if (!shared.lines.empty()) {
      line = shared.lines.front();
      shared.lines.pop_front();
      keys = Keys::Line;
    }
    ReleaseSRWLockExclusive(&shared.lock);
    return keys;
  }

  // The console holds the line under way; vovidi sees none of it.
  bool empty() const override { return true; }

  void discard() override {
    std::fputs("\n", stderr);
    start();
  }

  void showAbove(std::FILE *stream, const std::string &text) override {
    writeBelowTheLine(stream, text);
    start();
  }

  void remember(const std::string &) override {}

private:
  std::string prompt_;
  std::shared_ptr<ConsoleLines> shared_ = std::make_shared<ConsoleLines>();
};

} // namespace

const char kEndOfInputKey[] = "Ctrl-Z Enter";

bool inputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::unique_ptr<LineEditor> openLineEditor(const std::string &prompt,
                                           const std::vector<std::string> &) {
  return std::make_unique<ConsoleLineEditor>(prompt);
}

// None: the console keeps the session's history itself, and takes no
// lines from a program to recall, so a file would be written that nothing
// reads.
std::string historyFile() { return ""; }

} // namespace vovidi::cli
