// sim: ports through the real libraries: the built-in multimeter and a
// device file in pyvisa-sim's format, with no other program, at the line's
// pace, and a file that cannot be used.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/trace_lines.h"

namespace {

using Boxes = std::vector<std::string>;

// Every test talks to the library through the host process, with text sent as hex so that spaces
// and quotes survive the host's space-separated commands.
class SimulatedInstrument : public EndToEnd {
protected:
  void TearDown() override {
    // The base tears down first; the files go after it, by their Linux paths rather than the names
    // the host was given.
    EndToEnd::TearDown();
    for (const std::string &path : files_) {
      unlink(path.c_str());
    }
  }

  // The reply line to the query, "" when none came.
  std::string query(const std::string &command) {
    // A failed put is recorded but does not end the helper, so the get still runs. Commands that
    // give no reply must use put directly, or the get would wait for nothing.
    EXPECT_SUCCEEDS(host().call("put " + hex(command)));
    const Reply reply = host().call("get 200");
    return reply.results.empty() ? "" : unhex(reply.results[0]);
  }

  std::string file(const std::string &name, const std::string &text) {
    // The process id keeps test processes running side by side apart; within one process, reusing
    // a name overwrites the earlier file.
    const std::string path =
        "/tmp/vovidi-sim-" + std::to_string(getpid()) + "-" + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // host opens the path.
    std::ofstream(path) << text;
    files_.push_back(path);
    return path;
  }

  std::string benchFile() const {
    return target().nameOfFile(VOVIDI_TESTS_SIM_DIR "/bench.yaml");
  }

  Target &target() const { return Target::current(); }

  std::vector<std::string> files_;
};

TEST_F(SimulatedInstrument, TheBuiltInMultimeterAnswersWithNoOtherProgram) {
  EXPECT_SUCCEEDS(open("sim:"));
  EXPECT_EQ(query("*IDN?"), "VOVIDI,Simulated Multimeter SIM-1,0001,1.0");
  EXPECT_EQ(query("MEASure:VOLTage?"), "+1.23400000E+00");
  EXPECT_SUCCEEDS(host().call("put " + hex("VOLT:RANGE 100")));
  EXPECT_EQ(query("VOLT:RANGE?"), "100");
  // The range was 100, so the 10 shows that *RST took effect before the query after it. The two
  // replies share one line, joined by a semicolon.
  EXPECT_EQ(query("*RST;VOLT:RANGE?;*OPC?"), "10;1");
  EXPECT_SUCCEEDS(host().call("put " + hex("meas:volt?")));
  const Reply number = host().call("getnum");
  ASSERT_FALSE(number.results.empty());
  EXPECT_NEAR(std::stod(number.results[0]), 1.234, 0.004);
  EXPECT_SUCCEEDS(close());
}

// A file as pyvisa-sim users write it: properties with limits, an error queue
// and two devices.
TEST_F(SimulatedInstrument, ADeviceFileAnswersAsItSaysAndQueuesItsErrors) {
  EXPECT_SUCCEEDS(open("sim:" + benchFile() + "#ASRL1::INSTR"));
  EXPECT_EQ(query("*IDN?"), "ACME,SRC-1,1234,1.0");
  EXPECT_EQ(query("FREQ 250.5"), "OK");
  EXPECT_EQ(query("FREQ?"), "250.50");
  // This refusal and the next each queue one error, which is why SYST:ERR? gives -100 twice below
  // and then 0: reading an entry removes it.
  EXPECT_EQ(query("FREQ 0.5"), "ERROR");
  EXPECT_EQ(query("AMPL 11"), "AMPL_ERROR");
  // The refused 0.5 left the earlier 250.5 in place.
  EXPECT_EQ(query("FREQ?"), "250.50");
  EXPECT_EQ(query("SYST:ERR?"), "-100, Command error");
  EXPECT_EQ(query("SYST:ERR?"), "-100, Command error");
  EXPECT_EQ(query("SYST:ERR?"), "0, No Error");
  EXPECT_SUCCEEDS(close());

  // Same file, other device: the part after # selects it.
  EXPECT_SUCCEEDS(open("sim:" + benchFile() + "#ASRL2::INSTR"));
  EXPECT_EQ(query("*IDN?"), "ACME,DMM-2,5678,2.0");
  EXPECT_SUCCEEDS(close());
}

TEST_F(SimulatedInstrument, RepliesComeAtTheLinesPace) {
  // 7 bytes out and 17 back, 10 bits each at 9600 baud: 25 ms. The reply
  // ends with LF alone, where SerGet stops.
  const std::string path = file("pace.yaml", R"(spec: "1.1"
devices:
  d:
    eom:
      ASRL INSTR: {q: "\r\n", r: "\n"}
    dialogues:
      - q: "*IDN?"
        r: "ACME,DMM-9,42,10"
)");
  EXPECT_SUCCEEDS(open("sim:" + target().nameOfFile(path)));
  // The clock starts before the put so that both directions count. Only a lower bound is checked,
  // as a busy machine can only add time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(query("*IDN?"), "ACME,DMM-9,42,10");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(25));
}

TEST_F(SimulatedInstrument, AQueryWithNoReplyTimesOutAsOnAPort) {
  EXPECT_SUCCEEDS(open("sim:", "x wait=1"));
  // The instrument does not know this header and stays silent; the error it queued is read at the
  // end, over the port that is still open after the time-out.
  EXPECT_SUCCEEDS(host().call("put " + hex("VOLT:DC?")));
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = host().call("getchar " + hex("#"));
  // All of the chosen wait, give or take a tick of the library's clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(950));
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(query("SYST:ERR?"), "-113,\"Undefined header\"");
}

TEST_F(SimulatedInstrument,
       AMalformedFileGetsTheOpenBoxesAndItsReasonInTheTrace) {
  // The unknown key stands on the fourth line of this text, hence the :4: in the expected reason.
  const std::string bad = file("bad.yaml", "spec: \"1.1\"\ndevices:\n  d:\n"
                                           "    dialogue: []\n");
  const std::string trace = file("trace.log", "");
  const std::string port = "sim:" + target().nameOfFile(bad);
  // A host of its own, since the variable is read at a process's first call.
  const auto traced =
      target().startHost({"VOVIDI01_TRACE=" + target().nameOfFile(trace)});
  const Reply reply = traced->call("open " + hex(port) + " " + hex("x"));
  EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", port),
                                boxLine("Bad parameters for port", port)}));
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(traced->call("put " + hex("*IDN?")).status, 0) << "nothing open";
  const std::vector<TraceLine> lines = traceLines(trace);
  ASSERT_GE(lines.size(), 1u);
  const std::string reason =
      target().nameOfFile(bad) + ":4: devices/d: unknown key 'dialogue'";
  EXPECT_NE(lines[0].call.find("reason=" + quoted(reason)), std::string::npos)
      << lines[0].call;
}

} // namespace
