// The command-line host against the simulated instrument, on each build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/target.h"
#include "tests/support/trace_lines.h"

namespace {

const std::string kIdentity = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0";

struct Outcome {
  int status = -1;
  std::vector<std::string> lines; // standard output, without line ends
  std::string errors;
};

class CommandLine : public ::testing::Test {
protected:
  void TearDown() override { target().forgetPorts(); }
  Target &target() { return Target::current(); }

  // With input on its standard input, a pipe, which then closes.
  Outcome vovidi(const std::vector<std::string> &arguments,
                 const std::string &input = "") {
    ChildProcess process(target().cliCommand(arguments));
    process.write(input);
    process.closeInput();
    const std::string output = process.readAll();
    // Its output has closed, so it is ending.
    Outcome outcome{process.stop(0, 600'000), {}, process.takeErrors()};
    // A Windows program's text streams end their lines with CR LF.
    outcome.errors.erase(
        std::remove(outcome.errors.begin(), outcome.errors.end(), '\r'),
        outcome.errors.end());
    std::istringstream lines(output);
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
  // Through the handle interface, each line naming the instrument.
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "instrument=1 VdiOpen port=" + quoted(port) +
                    " mode=\"x\" -> instrument=1",
                "instrument=1 VdiPut text=\"*IDN?\" -> sent=7 "
                "\"*IDN?\\r\\n\"",
                "instrument=1 VdiGetLine size=1048577 -> line=42 \"VOVIDI,"
                "Simulated Multimeter SIM-1,0001,1.0\" end=\"\\r\"",
                "instrument=1 VdiClose"}));
  unlink(trace.c_str());
}

// A pseudo-terminal has no modem lines: after the wait runs out vovidi looks
// at them, on its own handle or descriptor, and has nothing to say of them;
// it names the command.
TEST_F(CommandLine, AReplyThatNeverComesOnAPortWithoutModemLinesSaysNoMore) {
  Simulator simulator;
  const Outcome run = vovidi(
      {"--wait", "0.5", target().portFor(simulator.devicePath()), "NO:SUCH?"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{""});
  EXPECT_EQ(run.errors, "vovidi: no reply to NO:SUCH?: timed out\n");
}

// A simulated instrument has no device file: a reply that does not come is
// only that, never a port that has gone.
TEST_F(CommandLine, AReplyThatNeverComesFromASimulatedInstrumentSaysNoMore) {
  const Outcome run = vovidi({"--wait", "0.5", "sim:", "NO:SUCH?"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{""});
  EXPECT_NE(run.errors.find("vovidi: no reply to NO:SUCH?"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("has gone"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find(" is off: "), std::string::npos) << run.errors;
}

// The line options make the mode string, in the order the library names
// its settings, after the word of old that --rtscts chooses. (A
// pseudo-terminal keeps 8 data bits and no parity, so the frame here is one
// it takes.)
TEST_F(CommandLine, LineOptionsReachTheOpenAsItsModeString) {
  Simulator simulator({"--baud", "115200", "--frame", "8N2"});
  const std::string port = target().portFor(simulator.devicePath());
  const std::string trace =
      "/tmp/vovidi-cli-mode-" + std::to_string(getpid()) + ".log";
  struct Case {
    std::vector<std::string> options;
    std::string mode; // what the open is given
    std::string line; // the settings it records as taken
  };
  const Case cases[] = {
      {{"--eol", "lf", "--wait", "2.5", "--handshake", "none", "--frame", "8N2",
        "--baud", "115200"},
       "x baud=115200 frame=8N2 handshake=none wait=2.5 eol=lf",
       "baud=115200 frame=8N2 handshake=none wait=2.5 eol=lf"},
      {{"--rtscts", "--baud", "115200", "--frame", "8N2"},
       "R baud=115200 frame=8N2",
       "R baud=115200 frame=8N2"},
  };
  for (const auto &[options, mode, line] : cases) {
    SCOPED_TRACE(mode);
    unlink(trace.c_str());
    std::vector<std::string> arguments = {"--trace",
                                          target().nameOfFile(trace)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {port, "*IDN?"});
    const Outcome run = vovidi(arguments);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.lines, std::vector<std::string>{
                             "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"});
    const std::vector<TraceLine> lines = traceLines(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].call, "instrument=1 VdiOpen port=" + quoted(port) +
                                 " mode=\"" + mode + "\" -> line=\"" + line +
                                 "\" instrument=1");
  }
  unlink(trace.c_str());
}

// Each value is read as the library reads it, before anything is opened.
TEST_F(CommandLine, RefusesALineOptionTheLibraryWouldRefuse) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--baud", "49"}, "mode: bad value '49' for baud (50 to 4000000)"},
      {{"--frame", "8X1"}, "mode: bad value '8X1' for frame"},
      {{"--handshake", "rts"}, "mode: bad value 'rts' for handshake"},
      {{"--wait", "0.05"}, "mode: bad value '0.05' for wait"},
      {{"--eol", "crcr"}, "mode: bad value 'crcr' for eol"},
      {{"--baud", "9600,eol=lf"}, "--baud '9600,eol=lf' is not one value"},
      {{"--wait", "1", "--wait", "2"}, "--wait given twice"},
      {{"--rtscts", "--handshake", "none"},
       "--rtscts and --handshake both choose the handshake"},
  };
  for (const auto &[options, reason] : cases) {
    SCOPED_TRACE(reason);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {target().absentPort(), "*IDN?"});
    const Outcome run = vovidi(arguments);
    EXPECT_EQ(run.status, 2);
    // The reason in a line and where to look, nothing opened.
    EXPECT_EQ(run.errors.rfind("vovidi: " + reason, 0), 0u) << run.errors;
    EXPECT_EQ(run.errors.substr(run.errors.find('\n')), "\ntry vovidi --help\n")
        << run.errors;
  }
}

// A reply that is no number fails at once, one that never comes after the
// whole wait: with a wait of half a second both are told apart as well.
TEST_F(CommandLine, AChosenWaitTellsAReplyThatIsNoNumberFromNoReply) {
  const std::string table =
      "/tmp/vovidi-cli-overload-" + std::to_string(getpid());
  std::ofstream(table) << "Q?\tOVERLOAD\n";
  Simulator simulator({"--table", table});
  const Outcome run =
      vovidi({"--number", "--wait", "0.5",
              target().portFor(simulator.devicePath()), "Q?", "NO:SUCH?"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("vovidi: the reply to Q? is not a number"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("vovidi: no reply to NO:SUCH?"), std::string::npos)
      << run.errors;
  unlink(table.c_str());
}

// The library's reason, in one line, and no box: under Wine a box would
// wait for a click, and --boxes, retired, changes nothing.
TEST_F(CommandLine, AFailedOpenSaysTheLibrarysReasonAndStops) {
  const std::string port = target().absentPort();
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"--boxes", "show"}}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {port, "*RST"});
    const Outcome run = vovidi(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              std::string(options.empty()
                              ? ""
                              : "vovidi: --boxes is retired: vovidi shows no "
                                "boxes, it prints the library's reason for "
                                "each failure\n") +
                  "vovidi: cannot open " + port + ": no such port\n");
  }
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

std::vector<std::string> linesOf(const std::string &path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> fieldsOf(const std::string &row) {
  std::vector<std::string> fields;
  std::istringstream cells(row + ",");
  std::string cell;
  while (std::getline(cells, cell, ',')) {
    fields.push_back(cell);
  }
  return fields;
}

// Round k starts no earlier than k periods after the first, by the
// program's own clock, and less than a period after it: a round whose
// time has passed with the next one's is missed, and counted. One that
// starts later than the margin is marked late by as much. No bound on how
// many are missed: a loaded machine may delay any round.
TEST_F(CommandLine, LogsTimedRowsOfNumbersAndChartsThem) {
  const std::string stem = "/tmp/vovidi-cli-log-" + std::to_string(getpid());
  const Outcome run =
      vovidi({"--every", "0.2", "--count", "5", "--csv",
              target().nameOfFile(stem + ".csv"), "--chart",
              target().nameOfFile(stem + ".svg"), "sim:", "MEAS:VOLT?"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(run.lines.empty()) << run.lines[0];
  const std::vector<std::string> rows = linesOf(stem + ".csv");
  std::size_t missed = 0;
  std::smatch said;
  if (std::regex_search(run.errors, said,
                        std::regex(R"(vovidi: (\d+) rounds? missed)"))) {
    missed = std::stoul(said[1]);
  }
  ASSERT_EQ(rows.size() + missed, 6u) << run.errors;
  EXPECT_EQ(rows[0], "time,seconds,MEAS:VOLT?,late,status");
  const std::regex stamp(
      R"(\d{4}-(0[1-9]|1[0-2])-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\d\.\d{3}[+-][01]\d:[0-5]\d)");
  const std::regex number(R"(-?\d+(\.\d+)?(e[+-]\d+)?)");
  double previous = -1;
  for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
    SCOPED_TRACE(rows[k + 1]);
    const std::vector<std::string> fields = fieldsOf(rows[k + 1]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_TRUE(std::regex_match(fields[0], stamp));
    EXPECT_TRUE(std::regex_match(fields[2], number));
    EXPECT_EQ(fields[4], "");
    const double seconds = std::stod(fields[1]);
    // The round it is: the last one due by then, never an earlier row's.
    const double round = std::floor((seconds + 0.0005) / 0.2);
    EXPECT_GE(round, static_cast<double>(k));
    const double behind = seconds - 0.2 * round;
    EXPECT_GE(behind, -0.0005);
    EXPECT_GT(seconds, previous);
    previous = seconds;
    if (fields[3].empty()) {
      EXPECT_LE(behind, 0.0105);
    } else {
      EXPECT_NEAR(std::stod(fields[3]), behind, 0.0015);
    }
  }
  std::ifstream chart(stem + ".svg");
  const std::string svg((std::istreambuf_iterator<char>(chart)),
                        std::istreambuf_iterator<char>());
  EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "
                      "xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"",
                      0),
            0u);
  EXPECT_NE(
      svg.find("<title id=\"title\">vovidi sim: \u2014 MEAS:VOLT?</title>"),
      std::string::npos);
  const std::regex polyline(R"re(<polyline [^>]*points="([^"]*)")re");
  std::vector<std::size_t> points;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline);
       it != std::sregex_iterator(); ++it) {
    const std::string pairs = (*it)[1];
    points.push_back(
        static_cast<std::size_t>(std::count(pairs.begin(), pairs.end(), ',')));
  }
  EXPECT_EQ(points, std::vector<std::size_t>{rows.size() - 1});
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  unlink((stem + ".csv").c_str());
  unlink((stem + ".svg").c_str());
}

// Without --csv the rows go to standard output; each option's value is read
// before anything is opened.
TEST_F(CommandLine, LogsToStandardOutputAndRefusesWhatItCannotLog) {
  const Outcome run =
      vovidi({"--every", "0", "--count", "2", "sim:", "MEAS:VOLT?", "*OPC?"});
  EXPECT_EQ(run.status, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "time,seconds,MEAS:VOLT?,*OPC?,late,status");
  for (std::size_t k = 1; k < 3; ++k) {
    const std::vector<std::string> fields = fieldsOf(run.lines[k]);
    ASSERT_EQ(fields.size(), 6u) << run.lines[k];
    EXPECT_EQ(fields[3], "1") << run.lines[k];
    EXPECT_EQ(fields[4], "") << "back to back is never late";
    EXPECT_EQ(fields[5], "") << "every query gave its number";
  }
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--every", "0,5", "--count", "2"},
       "--every '0,5' is not a number of seconds"},
      {{"--every", "-1", "--count", "2"},
       "--every '-1' is not a number of seconds"},
      {{"--every", "1", "--count", "0"}, "--count '0' is not a number of"},
      {{"--every", "1", "--count", "2.5"}, "--count '2.5' is not a number of"},
      {{"--count", "2"}, "the logger needs --every"},
      {{"--every", "1", "--chart", "run.png"},
       "--chart 'run.png': the chart is SVG"},
      {{"--every", "1", "--count", "2", "--count", "3"}, "--count given twice"},
  };
  for (const auto &[options, reason] : refused) {
    SCOPED_TRACE(reason);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {target().absentPort(), "MEAS:VOLT?"});
    const Outcome refusal = vovidi(arguments);
    EXPECT_EQ(refusal.status, 2);
    EXPECT_NE(refusal.errors.find("vovidi: " + reason), std::string::npos)
        << refusal.errors;
    EXPECT_EQ(refusal.errors.find("Can't open comm port"), std::string::npos)
        << refusal.errors;
  }
  const Outcome command =
      vovidi({"--every", "1", "--count", "2", target().absentPort(), "*RST"});
  EXPECT_EQ(command.status, 2);
  EXPECT_NE(command.errors.find("'*RST' is no query"), std::string::npos)
      << command.errors;
}

// Without a command on the command line, input that is no terminal is a
// script: each line a command, each reply printed as from the command line.
TEST_F(CommandLine, RunsTheCommandsOfAScriptOnStandardInput) {
  const Outcome printed = vovidi({"sim:"}, "*IDN?\nMEAS:VOLT?\n");
  EXPECT_EQ(printed.status, 0) << printed.errors;
  ASSERT_EQ(printed.lines.size(), 2u);
  EXPECT_EQ(printed.lines[0], kIdentity);
  EXPECT_TRUE(std::regex_match(printed.lines[1],
                               std::regex(R"([+-]\d\.\d{8}E[+-]\d\d)")))
      << printed.lines[1];

  // CR LF ends a line as LF does, and so does the end of the input; empty
  // lines and comments are skipped, the blanks around a command dropped.
  const std::string trace =
      "/tmp/vovidi-cli-script-" + std::to_string(getpid()) + ".log";
  const Outcome skipped =
      vovidi({"--trace", target().nameOfFile(trace), "sim:"},
             "# who it is\r\n\r\n  *IDN?\t \r\n\n*RST\r\n  # again\n*IDN?");
  EXPECT_EQ(skipped.status, 0) << skipped.errors;
  EXPECT_EQ(skipped.lines, (std::vector<std::string>{kIdentity, kIdentity}));
  std::vector<std::string> sent;
  for (const TraceLine &line : traceLines(trace)) {
    if (line.call.rfind("instrument=1 VdiPut ", 0) == 0) {
      sent.push_back(line.call.substr(0, line.call.find(" -> ")));
    }
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{"instrument=1 VdiPut text=\"*IDN?\"",
                                      "instrument=1 VdiPut text=\"*RST\"",
                                      "instrument=1 VdiPut text=\"*IDN?\""}));
  unlink(trace.c_str());
}

// A failed call fails the script, which goes on with the next line.
TEST_F(CommandLine, AScriptWithACommandThatFailsExitsOne) {
  const Outcome run =
      vovidi({"--wait", "0.5", "sim:"}, "*IDN?\nNO:SUCH?\n*IDN?\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{kIdentity, "", kIdentity}));
  EXPECT_NE(run.errors.find("vovidi: no reply to NO:SUCH?"), std::string::npos)
      << run.errors;
}

// An instrument that answers its setters: with --replies all each reply is
// read where it belongs; without it the setter's reply is what the next
// query reads.
TEST_F(CommandLine, RepliesAllReadsTheReplyToEveryCommand) {
  const std::string bench =
      "sim:" + target().nameOfFile(VOVIDI_TESTS_SIM_DIR "/bench.yaml");
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] =
      {
          {{"--replies", "all", bench, "FREQ 250", "FREQ?"}, {"OK", "250.00"}},
          {{"--replies", "queries", bench, "FREQ 250", "FREQ?"}, {"OK"}},
          {{bench, "FREQ 250", "FREQ?"}, {"OK"}},
          {{"--replies", "all", bench, "AMPL 20", "AMPL 2", "AMPL?"},
           {"AMPL_ERROR", "OK", "+2.00000000E+00"}},
      };
  for (const auto &[arguments, lines] : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    const Outcome run = vovidi(arguments);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.lines, lines);
  }
  const Outcome script = vovidi({"--replies", "all", bench}, "OUTP 1\nOUTP?\n");
  EXPECT_EQ(script.status, 0) << script.errors;
  EXPECT_EQ(script.lines, (std::vector<std::string>{"OK", "1"}));

  const Outcome refused = vovidi({"--replies", "setters", bench, "FREQ?"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find(
                "vovidi: --replies 'setters' is neither queries nor all"),
            std::string::npos)
      << refused.errors;
}

TEST_F(CommandLine, HelpDescribesTheUsage) {
  const Outcome run = vovidi({"--help"});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], "usage: vovidi [options] PORT COMMAND...");
  EXPECT_EQ(vovidi({}).status, 2);
}

} // namespace
