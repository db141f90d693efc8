// The lines a user types at vovidi's prompt: with editing and a history
// where the system offers them, else as the terminal's own line discipline
// hands them over. The editor waits for keys a slice at a time, so that
// what the instrument sends meanwhile is shown above the line being typed.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vovidi::cli {

// Whether standard input is a terminal someone types at (on Windows, a
// console): a pipe or a file is a script.
bool inputIsTerminal();

class LineEditor {
public:
  virtual ~LineEditor() = default;
  // Shows the prompt and takes keys for a new line.
  virtual void start() = 0;
  enum class Keys { None, Line, End };
  // Waits at most milliseconds for keys, or less when a signal comes, and
  // edits with them: Line when one was entered (without its line end),
  // End at the end of the input, None otherwise.
  virtual Keys wait(int milliseconds, std::string &line) = 0;
  // Whether nothing has been typed of the line under way.
  virtual bool empty() const = 0;
  // Drops the line under way, and starts again on a line of its own.
  virtual void discard() = 0;
  // Writes text, whole lines, to stream above the line under way, which is
  // then shown again as it was.
  virtual void showAbove(std::FILE *stream, const std::string &text) = 0;
  // Keeps line for the up arrow.
  virtual void remember(const std::string &line) = 0;
};

// The key that ends the input at this system's terminal, as the banner
// names it.
extern const char kEndOfInputKey[];

// The best editor this system has for standard input, with the lines of
// history for its up arrow.
std::unique_ptr<LineEditor>
openLineEditor(const std::string &prompt,
               const std::vector<std::string> &history);

// Where an editor cannot redraw the line under way, what is written goes
// below it on lines of its own, the prompt on stderr after it.
void writeBelowTheLine(std::FILE *stream, const std::string &text);

// The next line of input, without its CR LF or LF; none when the input has
// ended before anything of a line came.
std::optional<std::string> readInputLine(std::FILE *input);

// Where the history of the prompt is kept across sessions, its folder made
// when missing: vovidi/history in the user's state folder. Empty when
// there is no such folder, and on Windows, whose console keeps a session's
// history itself and takes none from a program.
std::string historyFile();

} // namespace vovidi::cli
