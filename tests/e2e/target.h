// The build under test, chosen by the environment CTest sets:
//   VOVIDI_TARGET      linux, win32 or win64
//   VOVIDI_TEST_HOST   the test host built for that target
//   VOVIDI_LIBRARY     the library file itself
//   VOVIDI_WINE_PREFIX the Wine prefix of the Windows targets
//   VOVIDI_OBJDUMP     the objdump that reads the Windows targets' files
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

  // The name a host of this target gives to open the terminal: its path on
  // Linux; under Wine a COM port that the prefix maps onto it.
  std::string portFor(const PseudoTerminal &terminal);
  // A port name that names nothing.
  std::string absentPort() const;
  // The name of an ordinary file as a host of this target gives it.
  std::string nameOfFile(const std::string &path) const;

  // Under Wine: creates the prefix when it is missing and keeps its
  // wineserver running until stopWine.
  void startWine();
  void stopWine();

private:
  Target();
  std::string name_, testHost_, library_, winePrefix_, objdump_;
  int nextComPort_ = 5;
  pid_t wineserver_ = -1;
};
