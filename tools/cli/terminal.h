// vovidi PORT at a terminal: a prompt whose lines go to the instrument, and
// everything the instrument sends shown as it arrives, asked for or not,
// above the line being typed. Lines that begin with '\' are the terminal's
// own commands (\help lists them).
#pragma once

#include "tools/cli/instrument.h"
#include "tools/cli/options.h"

namespace vovidi::cli {

struct TerminalOutcome {
  bool succeeded = true;   // every call the library was asked made succeeded
  bool lineFailed = false; // a write or a read failed on the line
};

// Runs the session on the open instrument until quit, exit, the end of the
// input or Ctrl-C at an empty prompt, or until the line fails.
TerminalOutcome runTerminal(Instrument &instrument, const Options &options);

} // namespace vovidi::cli
