// The lines a user types at vovidi's prompt: with editing and a history
// where the system offers them, else as the terminal's own line discipline
// hands them over.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vovidi::cli {

// Whether standard input is a terminal someone types at (on Windows, a
// console): a pipe or a file is a script.
bool inputIsTerminal();

class LineEditor {
public:
  virtual ~LineEditor() = default;
  // The next line, without its line end; none at the end of the input.
  virtual std::optional<std::string> read(const std::string &prompt) = 0;
  // Keeps line for the up arrow.
  virtual void remember(const std::string &line) = 0;
};

// The key that ends the input at this system's terminal, as the banner
// names it.
extern const char kEndOfInputKey[];

// The best editor this system has for standard input.
std::unique_ptr<LineEditor> openLineEditor();

// The next line of input, without its CR LF or LF; none when the input has
// ended before anything of a line came.
std::optional<std::string> readInputLine(std::FILE *input);

// Plain reading, the prompt on standard error: what a terminal without an
// editing library, or a console that edits for itself, is given.
std::unique_ptr<LineEditor> openPlainLineEditor();

} // namespace vovidi::cli
