// The simulated instrument, from a host's end of its terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <unistd.h>

#include "tests/e2e/pseudo_terminal.h"
#include "tests/e2e/simulator.h"

namespace {

const char kIdentity[] = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0\r\n";

std::string temporaryPath(const char *stem) {
  return std::string("/tmp/") + stem + "-" + std::to_string(getpid());
}

TEST(Simulator, AnswersTheBuiltInCommands) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  host.send("*IDN?\r\n");
  EXPECT_EQ(host.receive(sizeof kIdentity - 1), kIdentity);

  const std::regex reading(R"([+-]\d\.\d{8}E[+-]\d\d\r\n)");
  std::set<std::string> readings;
  for (int i = 0; i < 3; ++i) {
    host.send("MEAS:VOLT?\r\n");
    const std::string reply = host.receive(17);
    EXPECT_TRUE(std::regex_match(reply, reading)) << reply;
    readings.insert(reply);
  }
  EXPECT_EQ(readings.size(), 3u) << "the reading should vary";

  host.send("*RST\r\n");
  EXPECT_EQ(host.receive(1, 300), "");
  EXPECT_EQ(simulator.errors(), "");
}

TEST(Simulator, TakesLinesEndedByCrLfOrCrLfAndIgnoresEmptyOnes) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  for (const char *ending : {"\r", "\n", "\r\n", "\n\n\r\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(ending)));
    host.send(std::string("*IDN?") + ending);
    EXPECT_EQ(host.receive(100, 300), kIdentity);
  }
  EXPECT_EQ(simulator.errors(), "");
}

TEST(Simulator, AnswersNothingToAnUnknownCommandAndSaysSo) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  host.send("VOLT:DC 3\r\n*IDN?\r\n");
  EXPECT_EQ(host.receive(100, 300), kIdentity);
  EXPECT_EQ(simulator.errors(), "vovidi-sim: unknown command 'VOLT:DC 3'\n");
}

TEST(Simulator, AnswersFromAUserTableInstead) {
  const std::string path = temporaryPath("vovidi-table");
  std::ofstream(path) << "# a power supply\n"
                      << "\n"
                      << "*IDN?\tACME,PSU-2,42,2.1\n"
                      << "OUTP ON\t\n"
                      << "CURR?\t+5.0E-01\n";
  Simulator simulator({"--table", path});
  HostTerminal host(simulator.devicePath());
  host.send("*IDN?\rOUTP ON\rCURR?\rMEAS:VOLT?\r");
  EXPECT_EQ(host.receive(100, 300), "ACME,PSU-2,42,2.1\r\n+5.0E-01\r\n");
  EXPECT_EQ(simulator.errors(), "vovidi-sim: unknown command 'MEAS:VOLT?'\n");
  unlink(path.c_str());
}

TEST(Simulator, RefusesAMalformedTableNamingTheLine) {
  const std::string path = temporaryPath("vovidi-bad-table");
  std::ofstream(path) << "# fine\n*IDN?\tX\nno tab here\n";
  Simulator simulator({"--table", path});
  EXPECT_EQ(simulator.devicePath(), "");
  EXPECT_EQ(simulator.stop(0), 2);
  EXPECT_NE(simulator.errors().find(path + ":3: expected command<TAB>reply"),
            std::string::npos)
      << simulator.errors();
  unlink(path.c_str());
}

TEST(Simulator, StopsCleanlyOnASignalAndRemovesItsLink) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string link = temporaryPath("vovidi-link");
    Simulator simulator({"--link", link});
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, simulator.devicePath());
    EXPECT_EQ(simulator.stop(signal), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "link left behind";
  }
}

TEST(Simulator, OnceStopsWhenTheHostCloses) {
  Simulator simulator({"--once"});
  {
    HostTerminal host(simulator.devicePath());
    host.send("*IDN?\r\n");
    EXPECT_EQ(host.receive(sizeof kIdentity - 1), kIdentity);
  }
  EXPECT_EQ(simulator.stop(0), 0);
}

// Waiting for a host costs next to nothing, with or without one attached.
TEST(Simulator, DoesNotSpinWhileNobodyTalksToIt) {
  Simulator simulator;
  auto cpuTicks = [&] {
    std::ifstream stat("/proc/" + std::to_string(simulator.pid()) + "/stat");
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) {
        ticks += std::stol(field);
      }
    }
    return ticks;
  };
  const long before = cpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    HostTerminal host(simulator.devicePath());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_LT(cpuTicks() - before, sysconf(_SC_CLK_TCK) / 5);
}

} // namespace
