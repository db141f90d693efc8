// The command-line host against the simulated instrument, on each build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "tests/e2e/child_process.h"
#include "tests/e2e/simulator.h"
#include "tests/e2e/target.h"
#include "tests/e2e/trace_lines.h"

namespace {

struct Outcome {
  int status = -1;
  std::vector<std::string> lines; // standard output, without line ends
  std::string errors;
};

class CommandLine : public ::testing::Test {
protected:
  void TearDown() override { target().forgetPorts(); }
  Target &target() { return Target::current(); }

  Outcome vovidi(const std::vector<std::string> &arguments) {
    const Finished finished = run(target().cliCommand(arguments));
    Outcome outcome{finished.status, {}, finished.errors};
    std::istringstream lines(finished.output);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      outcome.lines.push_back(line);
    }
    return outcome;
  }
};

TEST_F(CommandLine, PrintsTheReplyToEachQuery) {
  Simulator simulator;
  const Outcome run = vovidi({target().portFor(simulator.devicePath()), "*IDN?",
                              "*RST", "MEAS:VOLT?"});
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "VOVIDI,Simulated Multimeter SIM-1,0001,1.0");
  EXPECT_TRUE(
      std::regex_match(run.lines[1], std::regex(R"([+-]\d\.\d{8}E[+-]\d\d)")))
      << run.lines[1];
}

// The shortest text that reads back as the same double: no digits that
// only show the binary's rounding, none lost.
TEST_F(CommandLine, NumberPrintsTheShortestTextOfTheSameDouble) {
  const std::string table = "/tmp/vovidi-cli-table-" + std::to_string(getpid());
  const std::pair<std::string, std::string> cases[] = {
      {"+1.23593265E+00", "1.23593265"},
      {"+1.234567890123E+00", "1.234567890123"},
      {"0.1", "0.1"},
      {"-2.5E-07", "-2.5e-07"},
      {"+1.0000000000000002", "1.0000000000000002"},
      {"1E+300", "1e+300"},
      {"-0", "-0"},
  };
  std::ofstream written(table);
  std::vector<std::string> arguments = {"--number", ""};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    written << "Q" << i << "?\t" << cases[i].first << "\n";
    arguments.push_back("Q" + std::to_string(i) + "?");
  }
  written.close();
  Simulator simulator({"--table", table});
  arguments[1] = target().portFor(simulator.devicePath());
  const Outcome run = vovidi(arguments);
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(run.lines[i], cases[i].second) << cases[i].first;
  }
  unlink(table.c_str());
}

TEST_F(CommandLine, PrintsWholeRepliesAndRefusesOneOverTheBound) {
  constexpr std::size_t kMaxLine = 1 << 20;
  const std::string identity = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0";
  std::string printable;
  for (int i = 0; i < 1000; ++i) {
    printable += static_cast<char>(0x20 + i % 95);
  }
  const std::string table = "/tmp/vovidi-cli-long-" + std::to_string(getpid());
  std::ofstream(table) << "LONG?\t" << printable << "\n"
                       << "BOUND?\t" << std::string(kMaxLine, 'b') << "\n"
                       << "OVER?\t" << std::string(kMaxLine + 1, 'o') << "\n"
                       << "*IDN?\t" << identity << "\n";
  // Replies of a megabyte: at the line's pace each would take 18 minutes.
  Simulator simulator({"--no-pace", "--table", table});
  const std::string port = target().portFor(simulator.devicePath());

  const Outcome whole = vovidi({port, "LONG?", "BOUND?", "*IDN?"});
  EXPECT_EQ(whole.status, 0) << whole.errors;
  EXPECT_EQ(whole.lines, (std::vector<std::string>{
                             printable, std::string(kMaxLine, 'b'), identity}));

  // The rest of the long line is dropped: the next reply is the next query's.
  const Outcome over = vovidi({port, "OVER?", "*IDN?"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.lines, (std::vector<std::string>{"", identity}));
  EXPECT_NE(over.errors.find("vovidi: the reply to OVER? is longer than " +
                             std::to_string(kMaxLine) +
                             " bytes: read to its end and dropped"),
            std::string::npos)
      << over.errors;
  unlink(table.c_str());
}

TEST_F(CommandLine, TraceAppendsALineForEachCallToTheLibrary) {
  Simulator simulator;
  const std::string port = target().portFor(simulator.devicePath());
  const std::string trace =
      "/tmp/vovidi-cli-trace-" + std::to_string(getpid()) + ".log";
  const Outcome run =
      vovidi({"--trace", target().nameOfFile(trace), port, "*IDN?"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.lines, std::vector<std::string>{
                           "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"});
  std::vector<std::string> calls;
  for (const TraceLine &line : traceLines(trace)) {
    EXPECT_EQ(line.status, 1) << line.call;
    calls.push_back(line.call);
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "SerOpen port=" + quoted(port) + " mode=\"x\"",
                "SerPut text=\"*IDN?\" -> sent=7 \"*IDN?\\r\\n\"",
                "SerGet size=1048578 -> line=42 \"VOVIDI,Simulated Multimeter "
                "SIM-1,0001,1.0\" end=\"\\r\"",
                "SerClose"}));
  unlink(trace.c_str());
}

// A pseudo-terminal has no modem lines: after the wait runs out vovidi looks
// at them, on its own handle or descriptor, and has nothing to say of them;
// it names the command.
TEST_F(CommandLine, AReplyThatNeverComesOnAPortWithoutModemLinesSaysNoMore) {
  Simulator simulator;
  const Outcome run =
      vovidi({target().portFor(simulator.devicePath()), "NO:SUCH?"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{""});
  EXPECT_NE(run.errors.find("VOVIDI01: Timed out waiting for serial input"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("vovidi: no reply to NO:SUCH?"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find(" is off: "), std::string::npos) << run.errors;
}

TEST_F(CommandLine, AFailedOpenShowsItsBoxesSaysWhyAndStops) {
  const std::string port = target().absentPort();
  const Outcome run = vovidi({port, "*RST"});
  EXPECT_EQ(run.status, 1);
  for (const std::string &line :
       {"VOVIDI01: " + port + ": Can't open comm port",
        "vovidi: cannot open " + port + ": no such port"}) {
    EXPECT_NE(run.errors.find(line), std::string::npos)
        << line << " missing from:\n"
        << run.errors;
  }
  EXPECT_EQ(run.errors.find("Problem writing"), std::string::npos)
      << run.errors;
}

// --boxes sets the library's policy (under Wine the test's own
// --dismiss-boxes comes first, and the last one counts): boxes that close
// themselves are windows there, and a line on Linux; a value that names no
// policy is the library's to tell (on Linux: under Wine its boxes would
// then wait for a click).
TEST_F(CommandLine, BoxesSetsHowTheLibraryShowsItsBoxes) {
  const std::string port = target().absentPort();
  const std::string box = "VOVIDI01: " + port + ": Can't open comm port";
  const Outcome closing = vovidi({"--boxes", "timeout=1", port, "*RST"});
  EXPECT_EQ(closing.status, 1);
  EXPECT_NE(closing.errors.find("vovidi: cannot open " + port),
            std::string::npos)
      << closing.errors;
  EXPECT_EQ(closing.errors.find(box) != std::string::npos,
            !target().isWindows())
      << closing.errors;
  if (target().isWindows()) {
    return;
  }
  const Outcome unknown = vovidi({"--boxes", "never", port, "*RST"});
  EXPECT_NE(unknown.errors.find("VOVIDI01 boxes: VOVIDI01_BOXES=\"never\" is "
                                "none of show"),
            std::string::npos)
      << unknown.errors;
}

TEST_F(CommandLine, ListsEachPortWithItsFactsForPeopleAndForScripts) {
  // Under Wine the prefix's COM links are ports; on Linux a pseudo-terminal
  // is none, so the machine's own ports are what shows.
  Simulator simulator;
  // The list names ports bare (COM12), as the library opens them.
  std::string mapped =
      target().isWindows() ? target().portFor(simulator.devicePath()) : "";
  if (mapped.rfind("\\\\.\\", 0) == 0) {
    mapped = mapped.substr(4);
  }
  const Outcome people = vovidi({"--list"});
  EXPECT_EQ(people.status, 0) << people.errors;
  const std::regex portLine(target().isWindows() ? R"(COM\d+(  .+)?)"
                                                 : R"(/dev/\S+(  .+)?)");
  const std::regex factLine(
      R"(  (also /dev/serial/by-id/\S+|free|in use by .+|cannot open: .+))");
  std::size_t ports = 0;
  bool mappedListed = false;
  for (const std::string &line : people.lines) {
    const bool isPort = std::regex_match(line, portLine);
    EXPECT_TRUE(isPort || std::regex_match(line, factLine)) << line;
    ports += isPort ? 1 : 0;
    mappedListed =
        mappedListed || (isPort && line.rfind(mapped + "  ", 0) == 0 &&
                         line.find("/dosdevices/") != std::string::npos);
  }
  if (target().isWindows()) {
    EXPECT_TRUE(mappedListed) << mapped << " missing from --list";
  }

  const Outcome scripts = vovidi({"--list", "--json"});
  EXPECT_EQ(scripts.status, 0) << scripts.errors;
  std::string json;
  for (const std::string &line : scripts.lines) {
    json += line + "\n";
  }
  EXPECT_TRUE(std::regex_match(
      json, std::regex(R"((\[\]|\[\n(  \{"port": .*\},?\n)+\])\n)")))
      << json;
  std::size_t objects = 0;
  for (std::size_t at = json.find("{\"port\": "); at != std::string::npos;
       at = json.find("{\"port\": ", at + 1)) {
    ++objects;
  }
  EXPECT_EQ(objects, ports) << json;
  if (target().isWindows()) {
    EXPECT_NE(json.find("{\"port\": \"" + mapped + "\""), std::string::npos)
        << json;
  }
  EXPECT_EQ(vovidi({"--json", "COM1", "*IDN?"}).status, 2)
      << "--json without --list";
}

TEST_F(CommandLine, HelpDescribesTheUsage) {
  const Outcome run = vovidi({"--help"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "usage: vovidi [options] PORT COMMAND...");
  EXPECT_EQ(vovidi({}).status, 2);
}

} // namespace
