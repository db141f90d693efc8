#include <sys/ioctl.h>
#include <unistd.h>

#include "tools/cli/log_terminal.h"

namespace vovidi::cli {

bool writesToTerminal(std::FILE *stream) { return isatty(fileno(stream)) == 1; }

// A terminal emulator takes them; TERM names one that does not.
bool takesCursorMoves(std::FILE *) { return true; }

int terminalColumns(std::FILE *stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

} // namespace vovidi::cli
