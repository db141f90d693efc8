// vovidi: talk to an instrument from the command line through the library,
// loaded by name as any host program loads it.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/network/port_name.h"
#include "devices/port_kind.h"
#include "link/line_mode.h"
#include "tools/cli/logger.h"
#include "tools/cli/modem_lines.h"
#include "tools/cli/number_text.h"
#include "tools/cli/ports.h"
#include "tools/cli/query.h"
#include "tools/cli/session.h"
#include "tools/loader/library.h"

namespace vovidi::cli {

namespace {

#if defined(_WIN32)
const char kLibraryName[] = "VOVIDI01.dll";
const char kAlsoLooked[] = "";
const char kSystemSearch[] = "the system's DLL search path";
#else
const char kLibraryName[] = "libVOVIDI01.so.1";
const char kAlsoLooked[] = " and in ../lib"; // where an install puts it
const char kSystemSearch[] = "LD_LIBRARY_PATH and the system's library folders";
#endif

const char kUsage[] =
    "usage: vovidi [options] PORT COMMAND...\n"
    "       vovidi --every SECONDS --count N [--csv FILE] [--chart FILE.svg]\n"
    "              [options] PORT QUERY...\n"
    "       vovidi [options] PORT          (commands from standard input)\n"
    "       vovidi --list [--json] | --version | --help\n"
    "\n"
    "Opens PORT (COM1, \\\\.\\COM10, /dev/ttyUSB0) at 9600 baud, 8N1, with\n"
    "DTR/DSR handshake, or the line the options below choose, sends each\n"
    "COMMAND followed by CR LF, and after each query (a command whose header,\n"
    "the text up to its first blank, ends in '?') prints the reply line, whole "
    "up to 1 MiB, waiting up to 10 seconds for\n"
    "each byte.\n"
    "Exit status 0 when every call succeeded, 1 otherwise, 2 for a usage\n"
    "error. When PORT cannot be opened, vovidi says why where it can and\n"
    "stops there; a command that cannot be sent ends the session too. It\n"
    "names the command whose reply did not come. After a failed write or\n"
    "read it says when the device has gone, or which handshake line was off,\n"
    "where the port has modem lines.\n"
    "Without a COMMAND, a terminal gets a prompt with line editing and\n"
    "history (Enter alone reads a reply still due; quit, exit or the end of\n"
    "the input ends); other input is a script, one command a line, empty\n"
    "lines and lines starting with '#' skipped.\n"
    "\n"
    "  --baud N         N baud, 50 to 4000000\n"
    "  --frame DPS      data bits 5-8, parity N E O M S, stop bits 1, 1.5 or "
    "2:\n"
    "                   8N1 (the default), 7E1, 8N2, 5N1.5\n"
    "  --handshake H    dsr (DTR/DSR, the default), dsr+cts (as --rtscts), "
    "cts,\n"
    "                   xon (XON/XOFF) or none\n"
    "  --rtscts         RTS/CTS handshake as well\n"
    "  --wait SECONDS   the longest wait for one byte, 0.1 to 3600\n"
    "  --eol E          what follows each command: crlf (the default), cr, lf\n"
    "                   or none\n"
    "  --replies R      which commands get a reply read: queries (whose\n"
    "                   header ends in '?', the default) or all, for "
    "instruments\n"
    "                   that answer their setters\n"
    "  --number         read each reply as a number and print the shortest\n"
    "                   text that reads back as the same double\n"
    "  --boxes POLICY   how the library shows its message boxes: show (the\n"
    "                   default), timeout=N (each closes itself after N\n"
    "                   seconds), off (none; each box's line on standard\n"
    "                   error); sets VOVIDI01_BOXES for the library\n"
    "  --dismiss-boxes  the same as --boxes off, for runs nobody watches\n"
    "  --library NAME   load NAME instead of the library next to vovidi\n"
    "  --trace FILE     append a line for each call to the library to FILE\n"
    "                   (- for standard error): what it was given, what it\n"
    "                   gave back, the bytes on the wire, its boxes\n"
    "  --every SECONDS  log: send the queries every SECONDS (0: back to back)\n"
    "                   and write a CSV row of their replies read as numbers:\n"
    "                   time,seconds,<each query>,late (how late the round\n"
    "                   started, when it did); Ctrl-C ends it, exit status "
    "130\n"
    "  --count N        log N rounds (with --every)\n"
    "  --csv FILE       write the rows to FILE instead of standard output\n"
    "  --chart FILE     at the end, an SVG chart of the readings to FILE\n"
    "  --list           list the serial ports of this machine without opening\n"
    "                   them: what each is, other names, who has it now\n"
    "  --json           with --list, a JSON array for scripts\n"
    "  --version        the versions of vovidi and of the library it loads\n"
    "  -h, --help       this text\n";

// The options that choose the line, each the key of a mode string's setting,
// in the order the mode string names them.
constexpr const char *kLineOptions[] = {"baud", "frame", "handshake", "wait",
                                        "eol"};

struct Options {
  bool rtsCts = false;
  // The mode string SerOpen is given, and the wait for a byte it chooses
  // when it chooses one.
  std::string mode;
  std::optional<std::int64_t> waitMicroseconds;
  bool number = false;
  bool allReplies = false; // --replies all: every command's reply is read
  bool list = false;
  bool json = false;
  bool version = false;
  bool libraryNamed = false;
  std::string library = kLibraryName;
  std::string trace;
  std::string boxes;
  std::string port;
  std::vector<std::string> commands;
  vovidi::logger::Plan log; // its queries, when any of its options is given
};

// The index in kLineOptions of the option arg names, or none.
std::optional<std::size_t> lineOption(const std::string &arg) {
  for (std::size_t i = 0; i < std::size(kLineOptions); ++i) {
    if (arg == std::string("--") + kLineOptions[i]) {
      return i;
    }
  }
  return std::nullopt;
}

// The mode string of the options, read as the library reads it, so that a
// value it would refuse is a usage error here: "R" or "x" as before, then
// each setting chosen. False, having said why, when a value is refused.
bool chooseMode(
    const std::optional<std::string> (&settings)[std::size(kLineOptions)],
    Options &options) {
  options.mode = options.rtsCts ? "R" : "x";
  for (std::size_t i = 0; i < std::size(kLineOptions); ++i) {
    if (!settings[i]) {
      continue;
    }
    // One value each: none may carry a further setting into the mode.
    const std::string &value = *settings[i];
    if (value.find_first_of(" ,;=") != std::string::npos) {
      std::fprintf(stderr, "vovidi: --%s '%s' is not one value\n",
                   kLineOptions[i], value.c_str());
      return false;
    }
    options.mode += std::string(" ") + kLineOptions[i] + "=" + value;
  }
  if (options.mode.size() == 1) {
    return true;
  }
  vovidi::PortMode mode;
  std::string reason;
  if (!vovidi::parsePortMode(options.mode.c_str(), mode, reason)) {
    std::fprintf(stderr, "vovidi: %s\n", reason.c_str());
    return false;
  }
  options.waitMicroseconds = mode.waitMicroseconds;
  return true;
}

bool parse(int argc, char **argv, Options &options) {
  std::optional<std::string> settings[std::size(kLineOptions)];
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    if (const auto setting = lineOption(arg); setting && i + 1 < argc) {
      if (settings[*setting]) {
        std::fprintf(stderr, "vovidi: %s given twice\n", arg.c_str());
        return false;
      }
      settings[*setting] = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--rtscts") {
      options.rtsCts = true;
    } else if (arg == "--replies" && i + 1 < argc) {
      const std::string replies = argv[++i];
      if (replies != "queries" && replies != "all") {
        std::fprintf(stderr,
                     "vovidi: --replies '%s' is neither queries nor all\n",
                     replies.c_str());
        return false;
      }
      options.allReplies = replies == "all";
    } else if (arg == "--number") {
      options.number = true;
    } else if (arg == "--dismiss-boxes") {
      options.boxes = "off";
    } else if (arg == "--boxes" && i + 1 < argc) {
      options.boxes = argv[++i];
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--library" && i + 1 < argc) {
      options.library = argv[++i];
      options.libraryNamed = true;
    } else if (arg == "--trace" && i + 1 < argc) {
      options.trace = argv[++i];
    } else if (vovidi::logger::isOption(arg) && i + 1 < argc) {
      if (!vovidi::logger::takeOption(arg, argv[++i], options.log)) {
        return false;
      }
    } else {
      std::fprintf(stderr, "vovidi: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.json && !options.list) {
    return false;
  }
  if (options.rtsCts && settings[2]) {
    std::fprintf(stderr, "vovidi: --rtscts and --handshake both choose the "
                         "handshake\n");
    return false;
  }
  if (!chooseMode(settings, options)) {
    return false;
  }
  if (options.list || options.version) {
    return i == argc;
  }
  if (i == argc) {
    return false;
  }
  options.port = argv[i++];
  options.commands.assign(argv + i, argv + argc);
  if (options.log.requested()) {
    // The logger sends the queries, and reads each reply as a number.
    if (!vovidi::logger::takeQueries(options.commands, options.log)) {
      return false;
    }
    options.log.port = options.port;
    options.commands.clear();
    options.number = true;
  }
  return true;
}

// The longest reply line printed, in bytes: a reading, an identity or a
// whole waveform dump fits.
constexpr int32_t kMaxLine = 1 << 20;

// One reply line into reply, which holds kMaxLine + 2 bytes; false when it
// is longer than kMaxLine. SerGet writes nothing past the NUL that ends what
// it stored, so the last byte turns NUL only when kMaxLine + 1 bytes came.
bool receiveReply(const LibraryFunctions &library, std::vector<char> &reply) {
  reply[kMaxLine + 1] = '\1';
  library.SerGet(reply.data(), kMaxLine + 2);
  return reply[kMaxLine + 1] != '\0';
}

// The rest of a line too long to print, up to and with its CR or LF, so
// that the next reply read is the next command's. (A line of exactly
// kMaxLine + 1 bytes has already lost its CR or LF to SerGet, which tells it
// from a longer one in no way: then the LF of its CR LF ends the dropping;
// after a lone CR or LF, the next line goes with it.)
void dropRestOfLine(const LibraryFunctions &library) {
  char byte = 0;
  int32_t count = 0;
  do {
    library.SerGetChar(&byte, &count);
  } while (count == 1 && byte != '\r' && byte != '\n');
}

// A wait for a reply that ran out lasted more than this: without a wait of
// its own the library counts ten seconds of the calendar clock, which ticks
// in whole seconds; a wait the mode chose is counted on a clock that never
// goes back, so it lasts all of that, give or take the two clocks' ticks.
std::chrono::steady_clock::duration shortestTimeout(const Options &options) {
  if (!options.waitMicroseconds) {
    return std::chrono::seconds(9);
  }
  const std::chrono::microseconds wait(*options.waitMicroseconds);
  return wait - std::min<std::chrono::microseconds>(
                    std::chrono::milliseconds(50), wait / 2);
}

// Why the reply to command did not come through, on standard error. The
// library reports a number it could not read and a reply that did not come
// alike; only the latter takes a whole wait.
void sayWhyNoReply(const std::string &command, const Options &options,
                   std::chrono::steady_clock::duration took) {
  if (options.number && took <= shortestTimeout(options)) {
    std::fprintf(stderr, "vovidi: the reply to %s is not a number\n",
                 command.c_str());
  } else {
    std::fprintf(stderr, "vovidi: no reply to %s\n", command.c_str());
  }
}

// Reads and prints the reply to command; false when it failed.
bool printReply(const LibraryFunctions &library, const Options &options,
                const std::string &command, std::vector<char> &reply) {
  const auto started = std::chrono::steady_clock::now();
  bool fits = true;
  if (options.number) {
    double value = 0.0;
    library.SerGetNum(&value);
    std::printf("%s\n", shortestText(value).c_str());
  } else if (receiveReply(library, reply)) {
    std::printf("%s\n", reply.data());
  } else {
    dropRestOfLine(library);
    std::printf("\n");
    std::fprintf(stderr,
                 "vovidi: the reply to %s is longer than %d bytes: read to "
                 "its end and dropped\n",
                 command.c_str(), static_cast<int>(kMaxLine));
    fits = false;
  }
  std::fflush(stdout);
  const bool came = library.SerOK() == 1;
  if (!came) {
    sayWhyNoReply(command, options, std::chrono::steady_clock::now() - started);
  }
  return came && fits;
}

// A network port's name that does not read says why; one that reads was
// refused by the network or the server, which only the trace can tell.
std::string whyNetworkPortCannotOpen(const std::string &port) {
  vovidi::devices::NetworkPortName parsed;
  std::string why;
  return vovidi::devices::parseNetworkPortName(port.c_str(), parsed, why)
             ? "the connection or the server's settings (the library's trace "
               "says which)"
             : why;
}

// Why the port did not open, asked as its kind asks: a simulated
// instrument's description is read as the library's module reads it.
std::string whyCannotOpen(const std::string &port) {
  using vovidi::devices::PortKind;
  switch (vovidi::devices::portKind(port.c_str())) {
  case PortKind::Simulated:
    return whySimulatedPortCannotOpen(
        vovidi::devices::portAddress(port.c_str()));
  case PortKind::Socket:
  case PortKind::Rfc2217:
    return whyNetworkPortCannotOpen(port);
  case PortKind::Serial:
    break;
  }
  return whyPortCannotOpen(port);
}

// One reading for the logger: the query sent, its reply read as a number.
vovidi::logger::Reading readNumber(const LibraryFunctions &library,
                                   const Options &options,
                                   const std::string &query) {
  vovidi::logger::Reading reading;
  library.SerPut(query.c_str());
  if (library.SerOK() != 1) {
    std::fprintf(stderr, "vovidi: cannot send %s\n", query.c_str());
    reading.sent = false;
    reading.lineFailed = true;
    return reading;
  }
  const auto started = std::chrono::steady_clock::now();
  double value = 0.0;
  library.SerGetNum(&value);
  if (library.SerOK() == 1) {
    reading.value = value;
  } else {
    sayWhyNoReply(query, options, std::chrono::steady_clock::now() - started);
    reading.lineFailed = true;
  }
  return reading;
}

// Runs the whole session; false when any call left the status at 0. A port
// that did not open ends it at once: every further call would only fail in
// its turn, the first read after a ten-second wait. So does a command that
// did not go out: the instrument got no line end, so the next command would
// run on from whatever of this one it took.
bool talk(const LibraryFunctions &library, const Options &options) {
  library.SerOpen(options.port.c_str(), options.mode.c_str());
  if (library.SerOK() != 1) {
    const std::string reason = whyCannotOpen(options.port);
    std::fprintf(stderr, "vovidi: cannot open %s%s%s\n", options.port.c_str(),
                 reason.empty() ? "" : ": ", reason.c_str());
    return false;
  }
  bool succeeded = true;
  bool lineFailed = false; // a write, or a read after it, set the status to 0
  std::vector<char> reply(kMaxLine + 2);
  const auto readReply = [&](const std::string &command) {
    succeeded = printReply(library, options, command, reply) && succeeded;
    lineFailed = lineFailed || library.SerOK() != 1;
  };
  const auto send = [&](const std::string &command) {
    library.SerPut(command.c_str());
    if (library.SerOK() != 1) {
      std::fprintf(stderr, "vovidi: cannot send %s\n", command.c_str());
      succeeded = false;
      lineFailed = true;
      return false;
    }
    // SerPut has just set the status to 1, so a 0 now is this read's own.
    if (options.allReplies || isQuery(command)) {
      readReply(command);
    }
    return true;
  };
  if (options.log.requested()) {
    const vovidi::logger::Outcome logged =
        vovidi::logger::logReadings(options.log, [&](const std::string &query) {
          return readNumber(library, options, query);
        });
    succeeded = logged.succeeded;
    lineFailed = logged.lineFailed;
  } else if (options.commands.empty()) {
    converse(options.port, Exchanges{send, readReply});
  }
  for (const std::string &command : options.commands) {
    if (!send(command)) {
      break;
    }
  }
  library.SerClose();
  const bool closed = library.SerOK() == 1;
  // The library holds its device exclusively: the device and its lines are
  // looked at once it has let it go. A serial device that has gone (an
  // adapter pulled out) takes its name with it; no other kind of port is
  // named by a device file, so none other can be looked at.
  const bool serial = vovidi::devices::portKind(options.port.c_str()) ==
                      vovidi::devices::PortKind::Serial;
  if (!lineFailed || !serial) {
    return closed && succeeded;
  }
  if (whyPortCannotOpen(options.port) == "no such port") {
    std::fprintf(stderr, "vovidi: %s has gone\n", options.port.c_str());
  } else {
    for (const std::string &sentence :
         handshakeLinesOff(options.port, options.rtsCts)) {
      std::fprintf(stderr, "vovidi: %s\n", sentence.c_str());
    }
  }
  return closed && succeeded;
}

int run(int argc, char **argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.list) {
    const std::vector<ListedPort> ports = listSerialPorts();
    std::fputs(options.json ? portsAsJson(ports).c_str()
                            : describePorts(ports).c_str(),
               stdout);
    if (ports.empty() && !options.json) {
      std::fprintf(stderr, "vovidi: no serial ports found\n");
    }
    return 0;
  }
  // The library reads them at its first call, as when a user sets them.
  for (const auto &[variable, value] :
       {std::pair<const char *, const std::string &>{kTraceVariable,
                                                     options.trace},
        {kBoxesVariable, options.boxes}}) {
    if (!value.empty() && !setEnvironmentVariable(variable, value.c_str())) {
      std::fprintf(stderr, "vovidi: cannot set %s\n", variable);
      return 1;
    }
  }
  LibraryFunctions library{};
  std::string error;
  if (!loadLibrary(options.library.c_str(), library, error)) {
    if (options.libraryNamed) {
      std::fprintf(stderr, "vovidi: cannot load %s: %s\n",
                   options.library.c_str(), error.c_str());
    } else {
      std::fprintf(stderr,
                   "vovidi: cannot load %s (looked beside vovidi in %s%s, "
                   "then in %s): %s\n",
                   options.library.c_str(), programFolder().c_str(),
                   kAlsoLooked, kSystemSearch, error.c_str());
    }
    return 1;
  }
  if (options.version) {
    const std::string version = libraryVersionNumber();
    std::printf("vovidi %s\nVOVIDI01 %s (%s)\n", VOVIDI_VERSION,
                version.empty() ? "without a version" : version.c_str(),
                libraryPath().c_str());
    if (version.empty()) {
      std::fprintf(stderr, "vovidi: the library %s has no version record\n",
                   libraryPath().c_str());
      return 1;
    }
    return 0;
  }
  const bool succeeded = talk(library, options);
  return vovidi::logger::interrupted() ? 130 : succeeded ? 0 : 1;
}

} // namespace

} // namespace vovidi::cli

// Whatever stops vovidi is said on standard error: a program that ends
// without a word leaves its user nothing to go on.
int main(int argc, char **argv) {
  try {
    return vovidi::cli::run(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "vovidi: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "vovidi: stopped by an unexpected error\n");
  }
  return 1;
}
