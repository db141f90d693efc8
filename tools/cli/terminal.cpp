#include "tools/cli/terminal.h"

#include <algorithm>
#include <cctype>

#include "link/line_mode.h"
#include "tools/cli/conversation.h"
#include "tools/cli/history.h"
#include "tools/cli/logger.h"
#include "tools/cli/query.h"
#include "tools/cli/session.h"
#include "tools/cli/terminal_session.h"

namespace vovidi::cli {

namespace {

const char kPrompt[] = "vovidi> ";

// How long the prompt waits for keys before it looks for what the
// instrument sent, and the longest a reply's wait waits in the library at
// a time. A Ctrl-C cancels the library's wait under way at once; one that
// comes between two slices is not lost, as its cancel is given again until
// the terminal has seen it (CancelEachInterrupt), and so ends the next.
// Each look is a line of the trace, when there is one: some twenty a
// second.
constexpr int kSliceMilliseconds = 50;
// A line without its end is shown once nothing more has come for this
// long: a device's own prompt, or a reply ended by a lone CR.
constexpr auto kHeldLineShownAfter = std::chrono::milliseconds(100);
constexpr std::int32_t kReadSize = 4096;

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

bool endsTheSession(const std::string &command) {
  const std::string word = lowerCase(command);
  return word == "quit" || word == "exit";
}

// What one look at the line found.
struct Arrivals {
  std::size_t linesShown = 0;
  bool cameBytes = false;
  bool cancelled = false;
  bool failed = false; // the read failed: the line has gone
};

void show(TerminalSession &session, const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += shownLine(line, session.hex) + "\n";
    session.logLine('<', line);
  }
  if (session.promptShown) {
    session.editor->showAbove(stdout, text);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// Takes what has arrived within milliseconds and shows the lines it
// completes, and a line held long enough without its end.
Arrivals showArrivals(TerminalSession &session, int milliseconds) {
  Arrivals arrivals;
  char bytes[kReadSize];
  std::int32_t count = 0;
  if (!session.instrument.readSome(bytes, kReadSize, milliseconds, count)) {
    const std::string reason = session.instrument.reason();
    arrivals.cancelled = reason == "cancelled";
    arrivals.failed = !arrivals.cancelled;
    if (arrivals.failed) {
      session.say("vovidi: cannot read from " + session.options.port + ": " +
                  reason);
      session.outcome = {false, true};
    }
    return arrivals;
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> lines;
  if (count > 0) {
    arrivals.cameBytes = true;
    session.lastByte = now;
    lines = session.received.take(bytes, static_cast<std::size_t>(count));
  } else if (session.received.holds() &&
             now - session.lastByte >= kHeldLineShownAfter) {
    lines.push_back(session.received.takeHeld());
  }
  arrivals.linesShown = lines.size();
  if (!lines.empty()) {
    show(session, lines);
  }
  return arrivals;
}

// Waits for a reply to command: a line shown, whoever it answers. Ctrl-C
// ends the wait and the session goes on. False when the line has failed.
bool awaitReply(TerminalSession &session, const std::string &command) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::microseconds(session.waitMicroseconds);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
            .count();
    const bool interrupted = session.interrupts.take();
    if (interrupted || left <= 0) {
      session.say("vovidi: no reply to " + shownCommand(command) + ": " +
                  (interrupted ? "cancelled" : "timed out"));
      session.outcome.succeeded = session.outcome.succeeded && interrupted;
      return true;
    }
    const Arrivals arrivals = showArrivals(
        session,
        static_cast<int>(std::min<long long>(left, kSliceMilliseconds)));
    if (arrivals.failed) {
      return false;
    }
    if (arrivals.linesShown > 0) {
      return true;
    }
    // The wait is for each byte, as the library's own reads wait.
    if (arrivals.cameBytes) {
      deadline = std::chrono::steady_clock::now() +
                 std::chrono::microseconds(session.waitMicroseconds);
    }
  }
}

// Sends command, and waits for its reply where one is due. False when it
// did not go out: the instrument got no line end, so the session ends, as
// on the command line; a send that Ctrl-C cancelled is the user's choice.
bool send(TerminalSession &session, const std::string &command) {
  session.logLine('>', command);
  if (!session.instrument.put(command)) {
    const std::string reason = session.instrument.reason();
    session.say("vovidi: cannot send " + shownCommand(command) + ": " + reason);
    if (reason == "cancelled") {
      return true;
    }
    session.outcome = {false, true};
    return false;
  }
  if (session.options.allReplies || isQuery(command)) {
    return awaitReply(session, command);
  }
  return true;
}

enum class Typed { Line, End, Interrupted };

// The next line typed, showing what arrives meanwhile. Ctrl-C drops what
// was typed of it; at an empty prompt it ends the session.
Typed nextLine(TerminalSession &session, std::string &line) {
  // A Ctrl-C that came before the prompt was meant for what was under way:
  // a send, a break, a reply's wait.
  (void)session.interrupts.take();
  session.editor->start();
  session.promptShown = true;
  for (;;) {
    const LineEditor::Keys keys =
        session.editor->wait(kSliceMilliseconds, line);
    if (session.interrupts.take()) {
      if (session.editor->empty()) {
        session.promptShown = false;
        return Typed::Interrupted;
      }
      session.editor->discard();
      continue;
    }
    if (keys != LineEditor::Keys::None) {
      session.promptShown = false;
      return keys == LineEditor::Keys::Line ? Typed::Line : Typed::End;
    }
    if (showArrivals(session, 0).failed) {
      session.promptShown = false;
      return Typed::End;
    }
  }
}

// One line typed; false when it ends the session.
bool take(TerminalSession &session, const std::string &history,
          const std::string &line) {
  std::string command = trimmed(line);
  if (command.empty()) {
    return true; // nothing is sent, and nothing waited for
  }
  if (endsTheSession(command)) {
    return false;
  }
  session.editor->remember(command);
  (void)appendHistory(history, command);
  if (command[0] == '\\' && command.compare(0, 2, "\\\\") != 0) {
    runOwnCommand(session, command.substr(1));
    return true;
  }
  if (command[0] == '\\') {
    command.erase(0, 1); // "\\" sends a line that begins with '\'
  } else if (command[0] == '#') {
    return true;
  }
  return send(session, command);
}

} // namespace

TerminalSession::~TerminalSession() {
  if (log != nullptr) {
    std::fclose(log);
  }
}

void TerminalSession::say(const std::string &text) {
  if (promptShown) {
    editor->showAbove(stderr, text + "\n");
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

void TerminalSession::logLine(char direction, const std::string &text) {
  if (log == nullptr) {
    return;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::fprintf(log, "%s %c %s\n", vovidi::logger::isoTime(milliseconds).c_str(),
               direction, visibleText(text).c_str());
  std::fflush(log);
}

TerminalOutcome runTerminal(Instrument &instrument, const Options &options) {
  const std::string history = historyFile();
  CancelEachInterrupt interrupts(instrument.library(), instrument.handle());
  TerminalSession session{
      instrument, options, interrupts,
      openLineEditor(kPrompt, loadHistory(history)),
      options.waitMicroseconds.value_or(vovidi::kWaitSeconds * 1'000'000)};
  std::fprintf(stderr,
               "vovidi: %s is open: type a command, \\help for the "
               "terminal's own; quit, exit or %s ends\n",
               options.port.c_str(), kEndOfInputKey);
  for (;;) {
    std::string line;
    const Typed typed = nextLine(session, line);
    if (typed != Typed::Line) {
      // The prompt is left with the cursor after it.
      std::fputs("\n", stderr);
      if (typed == Typed::Interrupted) {
        endedByInterrupt();
      }
      return session.outcome;
    }
    if (!take(session, history, line)) {
      return session.outcome;
    }
  }
}

} // namespace vovidi::cli
