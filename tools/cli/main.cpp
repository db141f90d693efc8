// vovidi: talk to an instrument from the command line through the library,
// loaded by name as any host program loads it.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/cli/conversation.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/logger.h"
#include "tools/cli/options.h"
#include "tools/cli/ports.h"
#include "tools/loader/library.h"

namespace vovidi::cli {

namespace {

int listPorts(const Options &options) {
  const std::vector<ListedPort> ports = listSerialPorts();
  std::fputs(options.json ? portsAsJson(ports).c_str()
                          : describePorts(ports).c_str(),
             stdout);
  if (ports.empty() && !options.json) {
    std::fprintf(stderr, "vovidi: no serial ports found\n");
  }
  return 0;
}

bool load(const Options &options, InstrumentFunctions &library) {
  const char *name =
      options.library.empty() ? kLibraryFileName : options.library.c_str();
  std::string error;
  if (loadLibrary(name, library, error)) {
    return true;
  }
  if (!options.library.empty()) {
    std::fprintf(stderr, "vovidi: cannot load %s: %s\n", name, error.c_str());
  } else {
    std::fprintf(
        stderr, "vovidi: cannot load %s (looked beside vovidi in %s%s): %s\n",
        name, programFolder().c_str(), kLibraryAlsoLookedIn, error.c_str());
  }
  return false;
}

int printVersions() {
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

int run(int argc, char **argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    // The refusal has said what was wrong, in a line: the whole usage
    // would push it off the screen.
    std::fputs("try vovidi --help\n", stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.list) {
    return listPorts(options);
  }
  // The library reads it at its first call, as when a user sets it.
  if (!options.trace.empty() &&
      !setEnvironmentVariable(kTraceVariable, options.trace.c_str())) {
    std::fprintf(stderr, "vovidi: cannot set %s\n", kTraceVariable);
    return 1;
  }
  InstrumentFunctions library{};
  if (!load(options, library)) {
    return 1;
  }
  if (options.version) {
    return printVersions();
  }
  const bool succeeded = talk(library, options);
  const bool interrupted = vovidi::logger::interrupted() || waitInterrupted();
  return interrupted ? 130 : succeeded ? 0 : 1;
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
