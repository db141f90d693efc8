#include "tools/cli/options.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "link/line_mode.h"

namespace vovidi::cli {

const char kUsage[] =
    "usage: vovidi [options] PORT COMMAND...\n"
    "       vovidi --every SECONDS [--count N] [--for DURATION] [--csv FILE]\n"
    "              [--chart FILE.svg] [options] PORT QUERY...\n"
    "              [--port PORT [line options] [--setup CMD] QUERY...]...\n"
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
    "error, 130 when Ctrl-C cancelled a wait or ended a log. Each failure is\n"
    "said with the library's own reason. When PORT cannot be opened, vovidi\n"
    "stops there; a command that cannot be sent ends the session too. It\n"
    "names the command whose reply did not come. After a failed write or\n"
    "read it says when the device has gone, or which handshake line was off,\n"
    "where the port has modem lines. Ctrl-C during a wait cancels it and\n"
    "ends the session with the port closed.\n"
    "Without a COMMAND, a terminal gets a prompt with line editing and\n"
    "history, shows all the instrument sends as it arrives, and has its own\n"
    "commands (\\help lists them); Ctrl-C there cancels a wait, and at an\n"
    "empty prompt ends, as quit, exit or the end of the input do. Other\n"
    "input is a script, one command a line, empty lines and lines starting\n"
    "with '#' skipped.\n"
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
    "  --boxes POLICY   retired: vovidi shows no boxes, it prints the\n"
    "                   library's reasons; noted on standard error, ignored\n"
    "  --dismiss-boxes  accepted for old scripts; there are no boxes\n"
    "  --library NAME   load NAME instead of the library next to vovidi\n"
    "  --trace FILE     append a line for each call to the library to FILE\n"
    "                   (- for standard error): what it was given, what it\n"
    "                   gave back, the bytes on the wire, its reasons\n"
    "  --every SECONDS  log: send the queries every SECONDS (0: back to back)\n"
    "                   and write a CSV row of their replies read as numbers:\n"
    "                   time,seconds,<a column per number>,late,status; runs\n"
    "                   until --count, --for or Ctrl-C (exit status 130)\n"
    "  --count N        log N rounds at most\n"
    "  --for DURATION   log for DURATION at most: 90, 90s, 15m, 2h\n"
    "  --port PORT      log a further instrument on PORT; the line options\n"
    "                   and --setup after it are its own, then its queries\n"
    "  --setup CMD      send CMD to the instrument once before the first\n"
    "                   round; may be given again\n"
    "  --csv FILE       write the rows to FILE instead of standard output\n"
    "  --append         add the rows to an existing FILE of the same columns\n"
    "  --force          overwrite an existing FILE\n"
    "  --csv-sep SEP    the field separator: , (the default), ; or tab\n"
    "  --decimal-comma  write 1,5 for 1.5 (the separator then ; by default)\n"
    "  --chart FILE.svg at the end, an SVG chart of the readings to FILE.svg\n"
    "  --list           list the serial ports of this machine without opening\n"
    "                   them: what each is, other names, who has it now\n"
    "  --json           with --list, a JSON array for scripts\n"
    "  --version        the versions of vovidi and of the library it loads\n"
    "  -h, --help       this text\n";

namespace {

// The options that choose the line, each the key of a mode string's setting,
// in the order the mode string names them.
constexpr const char *kLineOptions[] = {"baud", "frame", "handshake", "wait",
                                        "eol"};
using LineSettings =
    std::array<std::optional<std::string>, std::size(kLineOptions)>;
constexpr std::size_t kHandshake = 2;

struct Flag {
  const char *name;
  bool Options::*member;
};
constexpr Flag kFlags[] = {{"--rtscts", &Options::rtsCts},
                           {"--number", &Options::number},
                           {"--list", &Options::list},
                           {"--json", &Options::json},
                           {"--version", &Options::version},
                           {"--help", &Options::help},
                           {"-h", &Options::help}};

// The index in kLineOptions of the option arg names, or none.
std::optional<std::size_t> lineOption(std::string_view arg) {
  for (std::size_t i = 0; i < std::size(kLineOptions); ++i) {
    if (arg.substr(0, 2) == "--" && arg.substr(2) == kLineOptions[i]) {
      return i;
    }
  }
  return std::nullopt;
}

bool takesValue(const std::string &arg) {
  return lineOption(arg) || arg == "--replies" || arg == "--boxes" ||
         arg == "--library" || arg == "--trace" ||
         vovidi::logger::isOption(arg);
}

// The mode string of a line's settings, read as the library reads it, so
// that a value it would refuse is a usage error here: "R" or "x" as
// before, then each setting chosen. False, having said why, when a value
// is refused or --rtscts and --handshake both choose the handshake.
bool chooseMode(const LineSettings &settings, bool rtsCts, std::string &mode,
                std::optional<std::int64_t> &waitMicroseconds) {
  if (rtsCts && settings[kHandshake]) {
    std::fprintf(stderr, "vovidi: --rtscts and --handshake both choose the "
                         "handshake\n");
    return false;
  }
  mode = rtsCts ? "R" : "x";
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
    mode += std::string(" ") + kLineOptions[i] + "=" + value;
  }
  if (mode.size() == 1) {
    return true;
  }
  vovidi::PortMode parsed;
  std::string reason;
  if (!vovidi::parsePortMode(mode.c_str(), parsed, reason)) {
    std::fprintf(stderr, "vovidi: %s\n", reason.c_str());
    return false;
  }
  waitMicroseconds = parsed.waitMicroseconds;
  return true;
}

// Takes a line option's value; false, having said why, when it is given
// twice.
bool takeLineSetting(std::size_t setting, const std::string &arg,
                     const std::string &value, LineSettings &settings) {
  if (settings[setting]) {
    std::fprintf(stderr, "vovidi: %s given twice\n", arg.c_str());
    return false;
  }
  settings[setting] = value;
  return true;
}

// Takes an option that has a value. False, having said why, when the
// value is refused.
bool takeValue(const std::string &arg, const std::string &value,
               LineSettings &settings, Options &options) {
  if (const auto setting = lineOption(arg)) {
    return takeLineSetting(*setting, arg, value, settings);
  } else if (arg == "--replies") {
    if (value != "queries" && value != "all") {
      std::fprintf(stderr,
                   "vovidi: --replies '%s' is neither queries nor all\n",
                   value.c_str());
      return false;
    }
    options.allReplies = value == "all";
  } else if (arg == "--boxes") {
    // The handle interface shows none: a script that chose how they close
    // still runs, and hears why the choice no longer counts.
    std::fprintf(stderr,
                 "vovidi: --boxes is retired: vovidi shows no boxes, it "
                 "prints the library's reason for each failure\n");
  } else if (arg == "--library") {
    options.library = value;
  } else if (arg == "--trace") {
    options.trace = value;
  } else {
    return vovidi::logger::takeOption(arg, value, options.log);
  }
  return true;
}

// Takes the option at argv[at], and its value when it has one, moving at
// past them. False, having said why, when it is refused.
bool takeOption(int argc, char **argv, int &at, LineSettings &settings,
                Options &options) {
  const std::string arg = argv[at++];
  for (const Flag &flag : kFlags) {
    if (arg == flag.name) {
      options.*flag.member = true;
      return true;
    }
  }
  if (arg == "--dismiss-boxes") {
    return true; // there are no boxes to dismiss
  }
  if (vovidi::logger::takeFlag(arg, options.log)) {
    return true;
  }
  if (!takesValue(arg)) {
    std::fprintf(stderr, "vovidi: unknown option '%s'\n", arg.c_str());
    return false;
  }
  if (at == argc) {
    std::fprintf(stderr, "vovidi: %s needs a value\n", arg.c_str());
    return false;
  }
  return takeValue(arg, argv[at++], settings, options);
}

// The options that rule each other out, and the mode they make.
bool checkTogether(const LineSettings &settings, Options &options) {
  if (options.json && !options.list) {
    std::fprintf(stderr, "vovidi: --json goes with --list\n");
    return false;
  }
  return chooseMode(settings, options.rtsCts, options.mode,
                    options.waitMicroseconds);
}

// Takes an option of a further instrument of the logger's, after its
// --port: its line and its setup.
bool takeSourceOption(int argc, char **argv, int &at, LineSettings &settings,
                      bool &rtsCts, vovidi::logger::Source &source) {
  const std::string arg = argv[at++];
  if (arg == "--rtscts") {
    rtsCts = true;
    return true;
  }
  const auto setting = lineOption(arg);
  if (!setting && arg != "--setup") {
    std::fprintf(stderr,
                 "vovidi: %s does not go after --port: it takes --baud, "
                 "--frame, --handshake, --rtscts, --wait, --eol and --setup\n",
                 arg.c_str());
    return false;
  }
  if (at == argc) {
    std::fprintf(stderr, "vovidi: %s needs a value\n", arg.c_str());
    return false;
  }
  const std::string value = argv[at++];
  if (!setting) {
    source.setup.push_back(value);
    return true;
  }
  return takeLineSetting(*setting, arg, value, settings);
}

// The logger's instruments after the first PORT: its queries, then for each
// --port PORT the options of that instrument's own line and its queries.
bool takeBench(int argc, char **argv, int at, Options &options) {
  std::vector<vovidi::logger::Source> sources = std::move(options.log.sources);
  sources.resize(1);
  sources[0].port = options.port;
  sources[0].mode = options.mode;
  LineSettings settings;
  bool rtsCts = false;
  // The mode of the instrument whose options have all been read.
  const auto settle = [&] {
    std::optional<std::int64_t> wait;
    return sources.size() == 1 ||
           chooseMode(settings, rtsCts, sources.back().mode, wait);
  };
  while (at < argc) {
    const std::string arg = argv[at];
    if (arg == "--port") {
      if (at + 1 == argc) {
        std::fprintf(stderr, "vovidi: --port needs a value\n");
        return false;
      }
      if (!settle()) {
        return false;
      }
      sources.push_back({argv[at + 1], "", {}, {}});
      settings = LineSettings();
      rtsCts = false;
      at += 2;
    } else if (arg.rfind("--", 0) != 0) {
      sources.back().queries.push_back(arg);
      ++at;
    } else if (sources.size() == 1) {
      std::fprintf(stderr,
                   "vovidi: %s after %s: the first instrument's options go "
                   "before its port, a further one's after its --port\n",
                   arg.c_str(), options.port.c_str());
      return false;
    } else if (!takeSourceOption(argc, argv, at, settings, rtsCts,
                                 sources.back())) {
      return false;
    }
  }
  return settle() && vovidi::logger::takeSources(sources, options.log);
}

// The port and the commands after the options.
bool takeOperands(int argc, char **argv, int at, Options &options) {
  if (options.list || options.version) {
    if (at != argc) {
      std::fprintf(stderr, "vovidi: %s opens no port: '%s' is one too many\n",
                   options.list ? "--list" : "--version", argv[at]);
    }
    return at == argc;
  }
  if (at == argc) {
    std::fprintf(stderr, "vovidi: no PORT given\n");
    return false;
  }
  options.port = argv[at++];
  if (options.log.requested()) {
    return takeBench(argc, argv, at, options);
  }
  options.commands.assign(argv + at, argv + argc);
  return true;
}

} // namespace

bool parseOptions(int argc, char **argv, Options &options) {
  LineSettings settings;
  int at = 1;
  while (at < argc && argv[at][0] == '-' && !options.help) {
    if (!takeOption(argc, argv, at, settings, options)) {
      return false;
    }
  }
  // Help is given whatever follows it.
  return options.help || (checkTogether(settings, options) &&
                          takeOperands(argc, argv, at, options));
}

} // namespace vovidi::cli
