// vovidi: talk to an instrument from the command line through the library,
// loaded by name as any host program loads it.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/modem_lines.h"
#include "tools/cli/ports.h"
#include "tools/loader/library.h"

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
    "       vovidi --list [--json] | --version | --help\n"
    "\n"
    "Opens PORT (COM1, \\\\.\\COM10, /dev/ttyUSB0) at 9600 baud, 8N1, with\n"
    "DTR/DSR handshake, sends each COMMAND followed by CR LF, and after each\n"
    "command that ends in '?' prints the reply line, whole up to 1 MiB.\n"
    "Exit status 0 when every call succeeded, 1 otherwise, 2 for a usage\n"
    "error. When PORT cannot be opened, vovidi says why where it can and\n"
    "stops there; a command that cannot be sent ends the session too. It\n"
    "names the command whose reply did not come. After a failed write or\n"
    "read it says when the device has gone, or which handshake line was off,\n"
    "where the port has modem lines.\n"
    "\n"
    "  --rtscts         RTS/CTS handshake as well\n"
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
    "  --list           list the serial ports of this machine without opening\n"
    "                   them: what each is, other names, who has it now\n"
    "  --json           with --list, a JSON array for scripts\n"
    "  --version        the versions of vovidi and of the library it loads\n"
    "  -h, --help       this text\n";

struct Options {
  bool rtsCts = false;
  bool number = false;
  bool list = false;
  bool json = false;
  bool version = false;
  bool libraryNamed = false;
  std::string library = kLibraryName;
  std::string trace;
  std::string boxes;
  std::string port;
  std::vector<std::string> commands;
};

bool parse(int argc, char **argv, Options &options) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--rtscts") {
      options.rtsCts = true;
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
    } else {
      std::fprintf(stderr, "vovidi: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.json && !options.list) {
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
  return true;
}

bool isQuery(const std::string &command) {
  return !command.empty() && command.back() == '?';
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

// A wait for a reply that ran out lasted more than this: the library counts
// ten seconds of the calendar clock, which ticks in whole seconds.
constexpr std::chrono::seconds kShortestTimeout{9};

// Why the reply to command did not come through, on standard error. The
// library reports a number it could not read and a reply that did not come
// alike; only the latter takes a whole wait.
void sayWhyNoReply(const std::string &command, bool number,
                   std::chrono::steady_clock::duration took) {
  if (number && took <= kShortestTimeout) {
    std::fprintf(stderr, "vovidi: the reply to %s is not a number\n",
                 command.c_str());
  } else {
    std::fprintf(stderr, "vovidi: no reply to %s\n", command.c_str());
  }
}

// The shortest text that reads back as the same double, with "." whatever
// the locale: 1.23593265 for the reply +1.23593265E+00, not the 17 digits
// that only show the binary's rounding.
std::string shortestText(double value) {
  char text[32];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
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
    sayWhyNoReply(command, options.number,
                  std::chrono::steady_clock::now() - started);
  }
  return came && fits;
}

// Runs the whole session; false when any call left the status at 0. A port
// that did not open ends it at once: every further call would only fail in
// its turn, the first read after a ten-second wait. So does a command that
// did not go out: the instrument got no line end, so the next command would
// run on from whatever of this one it took.
bool talk(const LibraryFunctions &library, const Options &options) {
  library.SerOpen(options.port.c_str(), options.rtsCts ? "R" : "x");
  if (library.SerOK() != 1) {
    const bool simulated = options.port.rfind("sim:", 0) == 0;
    const std::string reason =
        simulated ? whySimulatedPortCannotOpen(options.port.substr(4))
                  : whyPortCannotOpen(options.port);
    std::fprintf(stderr, "vovidi: cannot open %s%s%s\n", options.port.c_str(),
                 reason.empty() ? "" : ": ", reason.c_str());
    return false;
  }
  bool succeeded = true;
  bool lineFailed = false; // a write, or a read after it, set the status to 0
  std::vector<char> reply(kMaxLine + 2);
  for (const std::string &command : options.commands) {
    library.SerPut(command.c_str());
    if (library.SerOK() != 1) {
      std::fprintf(stderr, "vovidi: cannot send %s\n", command.c_str());
      succeeded = false;
      lineFailed = true;
      break;
    }
    // SerPut has just set the status to 1, so a 0 now is this read's own.
    if (isQuery(command)) {
      succeeded = printReply(library, options, command, reply) && succeeded;
      lineFailed = lineFailed || library.SerOK() != 1;
    }
  }
  library.SerClose();
  const bool closed = library.SerOK() == 1;
  // The library holds its device exclusively: the device and its lines are
  // looked at once it has let it go. A device that has gone (an adapter
  // pulled out) takes its name with it.
  if (lineFailed && whyPortCannotOpen(options.port) == "no such port") {
    std::fprintf(stderr, "vovidi: %s has gone\n", options.port.c_str());
  } else if (lineFailed) {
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
    const std::vector<SerialPort> ports = listSerialPorts();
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
  return talk(library, options) ? 0 : 1;
}

} // namespace

// Whatever stops vovidi is said on standard error: a program that ends
// without a word leaves its user nothing to go on.
int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "vovidi: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "vovidi: stopped by an unexpected error\n");
  }
  return 1;
}
