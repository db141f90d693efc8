#include <io.h>
#include <windows.h>

#include "tools/cli/log_terminal.h"

namespace vovidi::cli {

namespace {

HANDLE consoleOf(std::FILE *stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

bool writesToTerminal(std::FILE *stream) {
  DWORD mode = 0;
  return GetConsoleMode(consoleOf(stream), &mode) != 0;
}

// A console before Windows 10 knows no escape sequences: it refuses the
// mode, and the logger draws no chart there.
bool takesCursorMoves(std::FILE *stream) {
  const HANDLE console = consoleOf(stream);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) {
    return false;
  }
  if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
    return false;
  }
  return SetConsoleOutputCP(CP_UTF8) != 0;
}

int terminalColumns(std::FILE *stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(consoleOf(stream), &info) != 0) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) {
      return columns;
    }
  }
  return 80;
}

} // namespace vovidi::cli
