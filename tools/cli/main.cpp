// vovidi: talk to an instrument from the command line through the library,
// loaded by name as any host program loads it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/box_line.h"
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
    "command that ends in '?' prints the reply line. Exit status 0 when every\n"
    "call succeeded, 1 otherwise, 2 for a usage error. When PORT cannot be\n"
    "opened, vovidi says why where it can and stops there.\n"
    "\n"
    "  --rtscts         RTS/CTS handshake as well\n"
    "  --number         read each reply as a number and print it in full\n"
    "  --dismiss-boxes  on Windows, write each message box to standard error\n"
    "                   and dismiss it at once, for runs nobody watches\n"
    "  --library NAME   load NAME instead of the library next to vovidi\n"
    "  --list           list the serial ports of this machine without opening\n"
    "                   them: what each is, other names, who has it now\n"
    "  --json           with --list, a JSON array for scripts\n"
    "  --version        the versions of vovidi and of the library it loads\n"
    "  -h, --help       this text\n";

struct Options {
  bool rtsCts = false;
  bool number = false;
  bool dismissBoxes = false;
  bool list = false;
  bool json = false;
  bool version = false;
  bool libraryNamed = false;
  std::string library = kLibraryName;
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
      options.dismissBoxes = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--library" && i + 1 < argc) {
      options.library = argv[++i];
      options.libraryNamed = true;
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

void writeBoxToStandardError(const char *caption, const char *text) {
  std::fprintf(stderr, "%s\n", vovidi::boxLine(text, caption).c_str());
}

bool isQuery(const std::string &command) {
  return !command.empty() && command.back() == '?';
}

// Runs the whole session; false when any call left the status at 0. A port
// that did not open ends it at once: every further call would only fail in
// its turn, the first read after a ten-second wait.
bool talk(const LibraryFunctions &library, const Options &options) {
  library.SerOpen(options.port.c_str(), options.rtsCts ? "R" : "x");
  if (library.SerOK() != 1) {
    const std::string reason = whyPortCannotOpen(options.port);
    std::fprintf(stderr, "vovidi: cannot open %s%s%s\n", options.port.c_str(),
                 reason.empty() ? "" : ": ", reason.c_str());
    return false;
  }
  bool succeeded = true;
  for (const std::string &command : options.commands) {
    library.SerPut(command.c_str());
    succeeded = library.SerOK() == 1 && succeeded;
    if (!isQuery(command)) {
      continue;
    }
    if (options.number) {
      double value = 0.0;
      library.SerGetNum(&value);
      std::printf("%.17g\n", value);
    } else {
      char reply[256];
      library.SerGet(reply, sizeof reply);
      std::printf("%s\n", reply);
    }
    std::fflush(stdout);
    succeeded = library.SerOK() == 1 && succeeded;
  }
  library.SerClose();
  return library.SerOK() == 1 && succeeded;
}

} // namespace

int main(int argc, char **argv) {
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
    return version.empty() ? 1 : 0;
  }
  if (options.dismissBoxes) {
    dismissBoxes(writeBoxToStandardError);
  }
  return talk(library, options) ? 0 : 1;
}
