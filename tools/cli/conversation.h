// A session with one instrument: open it, send each command and print each
// reply due, or log, or take the commands from standard input; then close
// it and look at the port when the line failed.
#pragma once

#include <string>

#include "tools/cli/options.h"
#include "tools/loader/library.h"

namespace vovidi::cli {

// Runs the whole session; false when any call failed, each failure said on
// standard error with the library's reason.
bool talk(const InstrumentFunctions &library, const Options &options);

// A command as a message names it: one longer than 60 bytes is cut there,
// with its whole length ("... (4100 bytes)").
std::string shownCommand(const std::string &command);

} // namespace vovidi::cli
