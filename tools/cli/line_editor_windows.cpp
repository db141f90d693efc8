// The console edits the line itself: in its cooked mode a read returns a
// whole line, with the arrow keys, F7's list and the history of what was
// typed, so plain reading is all it takes.
#include <windows.h>

#include "tools/cli/line_editor.h"

namespace vovidi::cli {

const char kEndOfInputKey[] = "Ctrl-Z Enter";

bool inputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::unique_ptr<LineEditor> openLineEditor() { return openPlainLineEditor(); }

} // namespace vovidi::cli
