// The build under test, chosen by the environment CTest sets:
//   VOVIDI_TARGET      linux, win32 or win64
//   VOVIDI_TEST_HOST   the test host built for that target
//   VOVIDI_LIBRARY     the library file itself
//   VOVIDI_WINE_PREFIX the Wine prefix of the Windows targets
//   VOVIDI_OBJDUMP     the objdump that reads the Windows targets' files
//   VOVIDI_WINE_SETUP  the script that makes the Wine prefix ready
//   VOVIDI_CLI         the command-line host built for that target
//   VOVIDI_SIM         the simulated instrument (a Linux program)
#pragma once

#include <memory>
#include <string>

#include "tests/e2e/host_process.h"
#include "tests/e2e/pseudo_terminal.h"

class Target {
public:
  static Target &current();

  bool isWindows() const { return name_ != "linux"; }
  const std::string &name() const { return name_; }
  const std::string &libraryPath() const { return library_; }
  const std::string &objdump() const { return objdump_; }

  std::unique_ptr<HostProcess> startHost() const;

  // The command-line host with these arguments, and the environment it runs
  // in; under Wine its boxes go to standard error instead of waiting.
  std::vector<std::string>
  cliCommand(const std::vector<std::string> &arguments) const;
  std::vector<std::string> environment() const;

  // The name a host of this target gives to open the terminal: its path on
  // Linux; under Wine a COM port that the prefix maps onto it.
  std::string portFor(const PseudoTerminal &terminal);
  std::string portFor(const std::string &devicePath);
  // Removes what portFor mapped.
  void forgetPorts();
  // A port name that names nothing.
  std::string absentPort() const;
  // The name of an ordinary file as a host of this target gives it.
  std::string nameOfFile(const std::string &path) const;

  // Under Wine as root, a host that runs as an ordinary user, with a prefix
  // of its own: root passes a terminal's exclusive mark, a real user does
  // not. Its ports are mapped by portForOrdinaryUser.
  std::unique_ptr<HostProcess> startHostAsOrdinaryUser();
  // False where the build lies where an ordinary user cannot reach it.
  bool ordinaryUserReachesTheBuild() const;
  std::string portForOrdinaryUser(const PseudoTerminal &terminal);

  // Under Wine: creates the prefix when it is missing and keeps its
  // wineserver running until stopWine.
  void startWine();
  void stopWine();

private:
  Target();
  std::string name_, testHost_, library_, winePrefix_, objdump_, wineSetup_,
      cli_;
  std::vector<std::string> mappedPorts_;
  std::string mapPort(const std::string &prefix, const std::string &devicePath);
  std::vector<std::string>
  asOrdinaryUser(std::vector<std::string> command) const;

  int nextComPort_ = 5;
  pid_t wineserver_ = -1;
  pid_t userWineserver_ = -1;
};
