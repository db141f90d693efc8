// How an SCPI instrument reads a command line: several commands separated
// by ';', and each header word in its long form or its short one.
#pragma once

#include <string>
#include <vector>

namespace vovidi::sim {

// The commands of one line, split at each ';' outside a quoted string,
// each without the spaces around it; empty commands are left out.
std::vector<std::string> splitCommands(const std::string &line);

// The command with each word of its header (the part before the first
// space) in its short form, upper case: "measure:voltage?" and
// "MEAS:VOLT?" both become "MEAS:VOLT?". A word is short in its first four
// letters, or three where the fourth is a vowel (VOLTAGE is VOLT, ERROR is
// ERR). Digits after a word, a leading '*' or ':' and the trailing '?' stay
// as they are. A file's command may also be written as manuals write them,
// "MEASure:VOLTage?": with `capitalsAreShort`, a word in mixed case is
// short in its leading capitals.
std::string shortHeader(const std::string &command, bool capitalsAreShort);

// The command without the leading ':' that SCPI lets a header have or not
// ("':SYST:ERR?" is "SYST:ERR?").
std::string withoutLeadingColon(const std::string &command);

// Whether the command asks for a reply: its header ends in '?'.
bool isQuery(const std::string &command);

} // namespace vovidi::sim
