// The build under test, named on the driver's command line: linux, win32,
// win64, arm64 or armhf. The Windows builds run under Wine, inside a session
// of the project's prefix (tools/wine-session.sh); the ARM builds under
// qemu-user, with the target's libraries from Debian's cross packages.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/pseudo_terminal.h"

struct BuildUnderTest;

class Target {
public:
  // Chooses the build to test; false when this build tree has no such build.
  static bool select(const std::string &name);
  static Target &current();

  bool isWindows() const { return name_.rfind("win", 0) == 0; }
  // Whether the build runs under qemu-user here (the ARM builds), whose
  // system calls are the emulator's translation of the program's.
  bool isEmulated() const { return !emulator_.empty(); }
  const std::string &name() const { return name_; }
  const std::string &libraryPath() const { return library_; }
  const std::string &objdump() const { return objdump_; }
  // The file format objdump names for the library, e.g. "elf32-littlearm".
  const std::string &format() const { return format_; }

  // With these variables added to its environment.
  std::unique_ptr<HostProcess>
  startHost(const std::vector<std::string> &environment = {}) const;
  // The same, but one that dismisses no box: it tells when each appears,
  // and after each call the windows made and how long each box stayed
  // (tests/test_host/box_watch.h).
  std::unique_ptr<HostProcess>
  startWatchingHost(const std::vector<std::string> &environment) const;

  // The command-line host with these arguments; under Wine its boxes go to
  // standard error instead of waiting.
  std::vector<std::string>
  cliCommand(const std::vector<std::string> &arguments) const;

  // The name a host of this target gives to open the terminal: its path on
  // Linux; under Wine a COM port that the prefix maps onto it.
  std::string portFor(const PseudoTerminal &terminal);
  std::string portFor(const std::string &devicePath);
  // Under Wine, the terminal as a COM port of 10 or more, named bare
  // ("COM12"), as a user copies it from the system's list of ports.
  std::string bareHighComPortFor(const PseudoTerminal &terminal);
  // Removes what portFor mapped.
  void forgetPorts();
  // A port name that names nothing.
  std::string absentPort() const;
  // The name of an ordinary file as a host of this target gives it.
  std::string nameOfFile(const std::string &path) const;

  // Under Wine as root, a host that runs as an ordinary user, in a session
  // of a prefix of its own: root passes a terminal's exclusive mark, a real
  // user does not. Its ports are mapped by portForOrdinaryUser.
  std::unique_ptr<HostProcess> startHostAsOrdinaryUser();
  // False where the build lies where an ordinary user cannot reach it.
  bool ordinaryUserReachesTheBuild() const;
  std::string portForOrdinaryUser(const PseudoTerminal &terminal);

private:
  explicit Target(const BuildUnderTest &build);
  // The command that runs this program of the build on this machine.
  std::vector<std::string> launch(const std::string &program) const;
  std::string mapPort(const std::string &prefix, const std::string &devicePath);
  std::unique_ptr<HostProcess>
  startHost(const std::vector<std::string> &environment,
            const std::vector<std::string> &arguments) const;

  std::string name_, testHost_, library_, cli_, objdump_, format_;
  std::vector<std::string> emulator_; // empty when the machine runs it
  int nextComPort_ = 5;
  std::vector<std::pair<std::string, int>> mappedPorts_; // prefix, number
};
