// vovidi without commands on its command line: the commands come from
// standard input, typed at a prompt or read from a script.
#pragma once

#include <functional>
#include <string>

namespace vovidi::cli {

// What the session asks of the open port, in the host's words.
struct Exchanges {
  // Sends command and reads its reply where one is due; false when it did
  // not go out, which ends the session.
  std::function<bool(const std::string &command)> send;
  // Reads and prints one reply line that is still due: one that came after
  // its read gave up, or the reply to a setter. lastCommand names what it
  // answers. False when Ctrl-C cancelled it, which ends the session.
  std::function<bool(const std::string &lastCommand)> readDue;
};

// A session at a prompt when standard input is a terminal, with editing and
// history: Enter alone reads a reply still due; quit, exit or the end of
// the input ends it. Otherwise a script: each line a command, empty lines
// and those starting with '#' skipped. Returns when the input ends or a
// command did not go out.
void converse(const std::string &port, const Exchanges &exchanges);

} // namespace vovidi::cli
