// What an instrument sends, cut into the lines a terminal shows: a line
// ends at LF, at CR LF, or at a CR that no LF follows, and keeps its line
// end for the hex view and the session's log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vovidi::cli {

class ReceivedLines {
public:
  // The lines that bytes complete, each with its line end. A CR that ends
  // the bytes is held until the next byte says whether an LF joins it.
  std::vector<std::string> take(const char *bytes, std::size_t count);
  // What is held, a line without its end or one ended by a CR, as a line
  // of its own: for when nothing more has come for a while. Empty when
  // nothing is held.
  std::string takeHeld();
  bool holds() const { return !held_.empty(); }

private:
  std::string held_;
};

// A line as the terminal shows it: without its line end; with hex, every
// byte below 0x20 or above 0x7E written as an escape (\r, \n, \t, \x1b),
// then the bytes in hex: "1.5\r\n  31 2e 35 0d 0a".
std::string shownLine(const std::string &line, bool hex);

// The line with its control bytes written as escapes, for the session's log.
std::string visibleText(const std::string &line);

} // namespace vovidi::cli
