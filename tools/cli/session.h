// vovidi without commands on its command line and standard input no
// terminal: the commands come from a script.
#pragma once

#include <functional>
#include <string>

namespace vovidi::cli {

// Sends command and reads its reply where one is due; false when it did
// not go out, which ends the script.
using SendCommand = std::function<bool(const std::string &command)>;

// Each line of standard input a command, empty lines and those starting
// with '#' skipped. Returns when the input ends or a command did not go
// out.
void runScript(const SendCommand &send);

} // namespace vovidi::cli
