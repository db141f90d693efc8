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

// The lines that say a call failed, with the library's reason: the port
// did not open, the command did not go out, its reply did not come or was
// no number.
std::string cannotOpenMessage(const std::string &port,
                              const std::string &reason);
std::string cannotSendMessage(const std::string &command,
                              const std::string &reason);
std::string noReplyMessage(const std::string &command,
                           const std::string &reason);

// After a line failed: says whether the serial device has gone, or which
// line the handshake of mode (the mode string the port was opened with)
// watches is off, once the library has let the port go.
void lookAtThePort(const std::string &port, const std::string &mode);

} // namespace vovidi::cli
