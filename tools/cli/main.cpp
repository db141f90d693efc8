// vovidi: talk to an instrument from the command line through the library,
// loaded by name as any host program loads it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/ports.h"
#include "tools/loader/library.h"

namespace {

#if defined(_WIN32)
const char kLibraryName[] = "VOVIDI01.dll";
#else
const char kLibraryName[] = "libVOVIDI01.so";
#endif

const char kUsage[] =
    "usage: vovidi [options] PORT COMMAND...\n"
    "       vovidi --list\n"
    "\n"
    "Opens PORT (COM1, \\\\.\\COM10, /dev/ttyUSB0) at 9600 baud, 8N1, with\n"
    "DTR/DSR handshake, sends each COMMAND followed by CR LF, and after each\n"
    "command that ends in '?' prints the reply line. Exit status 0 when every\n"
    "call succeeded, 1 otherwise, 2 for a usage error.\n"
    "\n"
    "  --rtscts         RTS/CTS handshake as well\n"
    "  --number         read each reply as a number and print it in full\n"
    "  --dismiss-boxes  on Windows, write each message box to standard error\n"
    "                   and dismiss it at once, for runs nobody watches\n"
    "  --library NAME   load NAME instead of the library next to vovidi\n"
    "  --list           list the serial ports of this machine\n"
    "  --help           this text\n";

struct Options {
  bool rtsCts = false;
  bool number = false;
  bool dismissBoxes = false;
  bool list = false;
  std::string library = kLibraryName;
  std::string port;
  std::vector<std::string> commands;
};

bool parse(int argc, char **argv, Options &options) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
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
    } else if (arg == "--library" && i + 1 < argc) {
      options.library = argv[++i];
    } else {
      std::fprintf(stderr, "vovidi: unknown option '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.list) {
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
  if (caption[0] == '\0') {
    std::fprintf(stderr, "VOVIDI01: %s\n", text);
  } else {
    std::fprintf(stderr, "VOVIDI01: %s: %s\n", caption, text);
  }
}

bool isQuery(const std::string &command) {
  return !command.empty() && command.back() == '?';
}

// Runs the whole session; false when any call left the status at 0.
bool talk(const LibraryFunctions &library, const Options &options) {
  bool succeeded = true;
  library.SerOpen(options.port.c_str(), options.rtsCts ? "R" : "x");
  succeeded = library.SerOK() == 1;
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
    const std::vector<std::string> ports = listSerialPorts();
    for (const std::string &port : ports) {
      std::printf("%s\n", port.c_str());
    }
    if (ports.empty()) {
      std::fprintf(stderr, "vovidi: no serial ports found\n");
    }
    return 0;
  }
  LibraryFunctions library{};
  std::string error;
  if (!loadLibrary(options.library.c_str(), library, error)) {
    std::fprintf(stderr, "vovidi: cannot load %s: %s\n",
                 options.library.c_str(), error.c_str());
    return 1;
  }
  if (options.dismissBoxes) {
    dismissBoxes(writeBoxToStandardError);
  }
  return talk(library, options) ? 0 : 1;
}
