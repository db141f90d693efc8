// The terminal's own commands, each a line that begins with '\'.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "link/line_mode.h"
#include "tools/cli/terminal_session.h"

namespace vovidi::cli {

namespace {

// The length of a \break given alone. The 250 and the 1 to 10000 also stand as plain text in
// kCommands, and the upper limit in lineBreak's message, so a change here has to be made there
// too.
constexpr std::int32_t kBreakMilliseconds = 250;
constexpr std::int32_t kLongestBreakMilliseconds = 10'000;

using Run = void (*)(TerminalSession &session, const std::string &argument);

// One row of kCommands, which serves both the lookup in runOwnCommand and the list \help prints. A
// command without an argument has "" there, not nullptr, because help reads its first character.
struct OwnCommand {
  const char *name;
  const char *argument; // as \help shows it
  const char *what;
  Run run;
};

void refuse(TerminalSession &session, const std::string &command,
            const std::string &why) {
  session.say("vovidi: \\" + command + ": " + why);
}

// "on" or "off", into on; false, having said so, for anything else.
bool onOrOff(TerminalSession &session, const char *name,
             const std::string &argument, bool &on) {
  // The match is exact, so "ON", "on " and an empty argument are refused, and the caller's on
  // keeps its value.
  if (argument != "on" && argument != "off") {
    refuse(session, name, "'" + argument + "' is neither on nor off");
    return false;
  }
  on = argument == "on";
  return true;
}

// A library call the command made: its refusal is said with the library's
// reason, and counts as a failed call.
void report(TerminalSession &session, const std::string &command, bool done,
            const std::string &doneText) {
  // The call was made while the caller worked out done, so reason() below is read before anything
  // else is asked of the instrument. A refused argument never gets here and leaves
  // outcome.succeeded alone.
  if (done) {
    session.say("vovidi: " + doneText);
    return;
  }
  refuse(session, command, session.instrument.reason());
  session.outcome.succeeded = false;
}

// A line the handshake drives is refused by the library with the setting
// that frees it; the terminal leaves the handshake as the user chose it.
template <bool (Instrument::*set)(bool)>
void modemLine(TerminalSession &session, const char *name, const char *line,
               const std::string &argument) {
  // The setter is a template argument, so DTR and RTS share these steps. The library is called
  // only once the argument has been understood; a refusal then names the whole command, as in
  // "\dtr on: " and the reason.
  bool on = false;
  if (onOrOff(session, name, argument, on)) {
    report(session, std::string(name) + " " + argument,
           (session.instrument.*set)(on),
           std::string(line) + (on ? " is on" : " is off"));
  }
}

void dtr(TerminalSession &session, const std::string &argument) {
  modemLine<&Instrument::setDtr>(session, "dtr", "DTR", argument);
}

void rts(TerminalSession &session, const std::string &argument) {
  modemLine<&Instrument::setRts>(session, "rts", "RTS", argument);
}

void lineBreak(TerminalSession &session, const std::string &argument) {
  long milliseconds = kBreakMilliseconds;
  if (!argument.empty()) {
    // strtol leaves end at the first character it did not read: for "12x" that is the 'x', and for
    // "abc" the 'a', so both are refused. A number too large for a long comes back as the largest
    // or smallest long, which the range refuses as well.
    char *end = nullptr;
    milliseconds = std::strtol(argument.c_str(), &end, 10);
    if (*end != '\0' || milliseconds < 1 ||
        milliseconds > kLongestBreakMilliseconds) {
      refuse(session, "break",
             "'" + argument +
                 "' is not a whole number of milliseconds from "
                 "1 to 10000");
      return;
    }
  }
  // The range check above has to come first: it is what makes the value fit in 32 bits.
  const auto held = static_cast<std::int32_t>(milliseconds);
  report(session, "break", session.instrument.sendBreak(held),
         "a break of " + std::to_string(held) + " ms was sent");
}

// A setting of the mode string, read as the library reads it first, so
// that a value it would refuse is said in its words; then changed in place.
void setLine(TerminalSession &session, const char *key,
             const std::string &argument) {
  // Blanks, commas, semicolons and '=' are kept out so that one command changes one setting: "9600
  // frame=7E1" given to \baud would otherwise carry a second one along.
  if (argument.empty() || argument.find_first_of(" ,;=") != std::string::npos) {
    refuse(session, key, "give one value");
    return;
  }
  const std::string setting = std::string(key) + "=" + argument;
  vovidi::PortMode mode;
  std::string reason;
  // The "x " stands where a port's name would, since only the setting matters here: \baud 9600 is
  // read as "x baud=9600". The instrument is asked only after this reading succeeds.
  if (!vovidi::parsePortMode(("x " + setting).c_str(), mode, reason)) {
    refuse(session, key, reason);
    return;
  }
  const bool set = session.instrument.setLine(setting);
  // The session keeps its own copy of the wait, so it changes only when the instrument took the
  // setting and the setting gave a wait. After a refusal both stay as they were.
  if (set && mode.waitMicroseconds) {
    session.waitMicroseconds = *mode.waitMicroseconds;
  }
  report(session, std::string(key) + " " + argument, set,
         "the line is now " + setting);
}

void baud(TerminalSession &session, const std::string &argument) {
  setLine(session, "baud", argument);
}
void frame(TerminalSession &session, const std::string &argument) {
  setLine(session, "frame", argument);
}
void handshake(TerminalSession &session, const std::string &argument) {
  setLine(session, "handshake", argument);
}
void wait(TerminalSession &session, const std::string &argument) {
  setLine(session, "wait", argument);
}

void hex(TerminalSession &session, const std::string &argument) {
  bool on = false;
  if (onOrOff(session, "hex", argument, on)) {
    // Only the session's way of showing what arrives changes; the instrument is not called, so
    // this cannot count as a failed call.
    session.hex = on;
    session.say(std::string("vovidi: hex is ") + (on ? "on" : "off"));
  }
}

void log(TerminalSession &session, const std::string &argument) {
  // The log that is open is closed first, whatever the argument. A new FILE therefore replaces it,
  // and one that cannot be opened leaves the session with no log.
  if (session.log != nullptr) {
    std::fclose(session.log);
    session.log = nullptr;
  }
  if (argument.empty()) {
    session.say("vovidi: the log has stopped");
    return;
  }
  // Opened to append, so what FILE already holds is kept. The name is all the rest of the line,
  // blanks within it included.
  session.log = std::fopen(argument.c_str(), "a");
  if (session.log == nullptr) {
    refuse(session, "log", "cannot write " + argument);
    return;
  }
  session.say("vovidi: logging the session to " + argument);
}

// Declared ahead because the table names help and help walks the table.
void help(TerminalSession &session, const std::string &argument);

// \help lists the commands in this order. A new command needs its function above and a row here,
// nothing more.
constexpr OwnCommand kCommands[] = {
    {"help", "", "this list", help},
    {"dtr", "on|off", "raise or drop DTR", dtr},
    {"rts", "on|off", "raise or drop RTS", rts},
    {"break", "[MS]", "send a break of 250 ms, or MS (1 to 10000)", lineBreak},
    {"baud", "N", "change the baud rate, 50 to 4000000", baud},
    {"frame", "DPS", "change the frame: 8N1, 7E1, 8N2...", frame},
    {"handshake", "H", "change the handshake: dsr, dsr+cts, cts, xon, none",
     handshake},
    {"wait", "SECONDS", "the longest wait for a reply's byte, 0.1 to 3600",
     wait},
    {"hex", "on|off", "show what arrives in hex beside its text", hex},
    {"log", "[FILE]",
     "append the session from now on to FILE, sent and received with times; "
     "alone, stop",
     log},
};

void help(TerminalSession &session, const std::string &) {
  std::string text = "The terminal's own commands (\\\\ sends a line that "
                     "begins with \\):";
  for (const OwnCommand &command : kCommands) {
    std::string usage = std::string("\\") + command.name;
    if (command.argument[0] != '\0') {
      usage += std::string(" ") + command.argument;
    }
    // Pads the usage to 20 columns so that the descriptions line up: "\dtr on|off" has 11
    // characters and gets 9 blanks. A usage longer than 18 would still keep two blanks after it.
    usage.resize(std::max<std::size_t>(usage.size() + 2, 20), ' ');
    text += "\n  " + usage + command.what;
  }
  session.say(text);
}

} // namespace

void runOwnCommand(TerminalSession &session, const std::string &command) {
  // For "break  500" blank is 5, the name is "break", start is 7 and the argument "500". For
  // "help" there is no blank, so the name is the whole line and the argument is empty. Blanks at
  // the end of an argument stay in it.
  const std::size_t blank = command.find_first_of(" \t");
  const std::string name = command.substr(0, blank);
  const std::size_t start = command.find_first_not_of(
      " \t", blank == std::string::npos ? command.size() : blank);
  const std::string argument =
      start == std::string::npos ? "" : command.substr(start);
  for (const OwnCommand &own : kCommands) {
    if (name == own.name) {
      own.run(session, argument);
      return;
    }
  }
  session.say("vovidi: unknown command \\" + name + ": \\help lists them");
}

} // namespace vovidi::cli
