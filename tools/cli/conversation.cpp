#include "tools/cli/conversation.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/port_kind.h"
#include "link/line_mode.h"
#include "tools/cli/bench.h"
#include "tools/cli/instrument.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/line_editor.h"
#include "tools/cli/modem_lines.h"
#include "tools/cli/query.h"
#include "tools/cli/session.h"
#include "tools/cli/shortest_text.h"
#include "tools/cli/terminal.h"

namespace vovidi::cli {

namespace {

// The longest reply line printed, in bytes: a reading, an identity or a
// whole waveform dump fits.
constexpr std::int32_t kMaxLine = 1 << 20;
constexpr std::size_t kShownLength = 60;

void sayCannotOpen(const std::string &port, const std::string &reason) {
  std::fprintf(stderr, "%s\n", cannotOpenMessage(port, reason).c_str());
}

void sayWhyNoReply(const std::string &command, const std::string &reason) {
  std::fprintf(stderr, "%s\n", noReplyMessage(command, reason).c_str());
}

bool send(Instrument &instrument, const std::string &command) {
  if (instrument.put(command)) {
    return true;
  }
  std::fprintf(stderr, "%s\n",
               cannotSendMessage(command, instrument.reason()).c_str());
  return false;
}

// What a session keeps between its exchanges.
struct Session {
  Instrument &instrument;
  const Options &options;
  std::vector<char> reply = std::vector<char>(kMaxLine + 1);
  bool succeeded = true;
  bool lineFailed = false; // a write, or a read after it, failed
};

// Reads and prints one reply to command, whole up to kMaxLine bytes.
void readReply(Session &session, const std::string &command) {
  Instrument &instrument = session.instrument;
  bool came = false;
  bool fits = true;
  if (session.options.number) {
    double value = 0.0;
    came = instrument.getNumber(value);
    std::printf("%s\n", came ? shortestText(value).c_str() : "");
  } else {
    std::int32_t length = 0;
    bool tooLong = false;
    came = instrument.getWholeLine(session.reply.data(), kMaxLine + 1, length,
                                   tooLong);
    fits = !tooLong;
    if (fits) {
      std::printf("%s\n", session.reply.data());
    } else {
      std::printf("\n");
      std::fprintf(stderr,
                   "vovidi: the reply to %s is longer than %d bytes: read to "
                   "its end and dropped\n",
                   shownCommand(command).c_str(), static_cast<int>(kMaxLine));
    }
  }
  std::fflush(stdout);
  if (!came) {
    sayWhyNoReply(command, instrument.reason());
  }
  session.succeeded = session.succeeded && came && fits;
  session.lineFailed = session.lineFailed || !came;
}

// Sends command and reads its reply where one is due; false when it did
// not go out, or Ctrl-C cancelled a wait: either ends the session.
bool exchange(Session &session, const std::string &command) {
  if (!send(session.instrument, command)) {
    session.succeeded = false;
    session.lineFailed = true;
    return false;
  }
  if (session.options.allReplies || isQuery(command)) {
    readReply(session, command);
  }
  return !waitInterrupted();
}

void runSession(Session &session) {
  if (session.options.commands.empty()) {
    runScript(
        [&](const std::string &command) { return exchange(session, command); });
  }
  for (const std::string &command : session.options.commands) {
    if (!exchange(session, command)) {
      break;
    }
  }
}

// A terminal, where Ctrl-C cancels a wait and the session goes on, or the
// commands of the command line or a script, which Ctrl-C ends.
void runAny(Session &session) {
  if (session.options.commands.empty() && inputIsTerminal()) {
    const TerminalOutcome outcome =
        runTerminal(session.instrument, session.options);
    session.succeeded = outcome.succeeded;
    session.lineFailed = outcome.lineFailed;
    return;
  }
  const CancelOnInterrupt cancelOnInterrupt(session.instrument.library(),
                                            session.instrument.handle());
  runSession(session);
}

} // namespace

// The library's reason for a failed open already names the port when the
// port itself failed; a refused line setting or mode does not.
std::string cannotOpenMessage(const std::string &port,
                              const std::string &reason) {
  const std::string prefix = "cannot open ";
  if (reason.rfind(prefix, 0) == 0) {
    return "vovidi: " + reason;
  }
  return "vovidi: cannot open " + port + (reason.empty() ? "" : ": ") + reason;
}

std::string cannotSendMessage(const std::string &command,
                              const std::string &reason) {
  return "vovidi: cannot send " + shownCommand(command) + ": " + reason;
}

// Why the reply to command did not come through, in the library's words:
// a reply that is no number, or none at all (timed out, cancelled).
std::string noReplyMessage(const std::string &command,
                           const std::string &reason) {
  const std::string noNumber = "no number";
  if (reason.rfind(noNumber, 0) == 0) {
    return "vovidi: the reply to " + shownCommand(command) +
           " is not a number" + reason.substr(noNumber.size());
  }
  return "vovidi: no reply to " + shownCommand(command) + ": " + reason;
}

// The library holds its device exclusively: the device and its lines are
// looked at once it has let it go. A serial device that has gone (an
// adapter pulled out) takes its name with it; no other kind of port is
// named by a device file, so none other can be looked at.
void lookAtThePort(const std::string &port, const std::string &mode) {
  if (vovidi::devices::portKind(port.c_str()) !=
      vovidi::devices::PortKind::Serial) {
    return;
  }
  // The mode is read as the library read it when the port opened: "R" and
  // handshake=... alike. One it refused opened no port, and none was used.
  vovidi::PortMode parsed;
  std::string refusal;
  if (!vovidi::parsePortMode(mode.c_str(), parsed, refusal)) {
    return;
  }
  const PortLook look = lookAtPort(port, parsed.line.handshake);
  if (look.gone) {
    std::fprintf(stderr, "vovidi: %s has gone\n", port.c_str());
  }
  for (const std::string &sentence : look.linesOff) {
    std::fprintf(stderr, "vovidi: %s\n", sentence.c_str());
  }
}

std::string shownCommand(const std::string &command) {
  if (command.size() <= kShownLength) {
    return command;
  }
  return command.substr(0, kShownLength) + "... (" +
         std::to_string(command.size()) + " bytes)";
}

// A port that did not open ends the session at once: every further call
// would only fail in its turn. So does a command that did not go out: the
// instrument got no line end, so the next command would run on from
// whatever of this one it took.
bool talk(const InstrumentFunctions &library, const Options &options) {
  if (options.log.requested()) {
    return logBench(library, options);
  }
  Instrument instrument(library);
  if (!instrument.openPort(options.port, options.mode)) {
    sayCannotOpen(options.port, instrument.reason());
    return false;
  }
  Session session{instrument, options};
  runAny(session);
  const bool closed = instrument.closePort();
  if (!closed) {
    std::fprintf(stderr, "vovidi: cannot close %s: %s\n", options.port.c_str(),
                 instrument.reason().c_str());
  }
  if (session.lineFailed && !waitInterrupted()) {
    lookAtThePort(options.port, options.mode);
  }
  return closed && session.succeeded;
}

} // namespace vovidi::cli
