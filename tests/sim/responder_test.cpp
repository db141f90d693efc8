// What the instrument answers: properties set and read back, values out of
// their limits, the error queue, SCPI's forms and the common commands.
#include <cfenv>
#include <set>

#include <gtest/gtest.h>

#include "sim/device_file.h"
#include "sim/random_field.h"
#include "sim/responder.h"
#include "tests/sim/sim_test.h"

namespace vovidi::sim {
namespace {

// The framework builds this object anew for each test, so values set and errors queued in one test
// cannot reach the next.
class Source : public ::testing::Test {
protected:
  std::string ask(const std::string &line) {
    return responder_.answer(line, false).reply.value_or("<none>");
  }
  Responder responder_{
      readDeviceFile(benchFile(), "bench.yaml", "ASRL1::INSTR")};
};

TEST_F(Source, ReadsBackWhatWasSet) {
  // The steps share one device and depend on their order, since each query shows what the line
  // before it set. Setting channel 2 must leave channel 1 at 0.000.
  const std::pair<const char *, const char *> steps[] = {
      {"FREQ?", "100.00"},
      {"FREQ 250.5", "OK"},
      {"FREQ?", "250.50"},
      {"AMPL 2.5", "OK"},
      {"AMPL?", "+2.50000000E+00"},
      {"OUTP 1", "OK"},
      {"OUTP?", "1"},
      {"NAME probe 3", "OK"},
      {"NAME?", "probe 3"},
      {"VOLT2 -1.25", "OK"},
      {"VOLT2?", "-1.250"},
      {"VOLT1?", "0.000"},
      {"*IDN?", "ACME,SRC-1,1234,1.0"},
      {"!CAL", "OK"},
  };
  for (const auto &[line, reply] : steps) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ask(line), reply);
  }
}

TEST_F(Source, RefusesAValueOutsideItsSpecsAndKeepsTheOldOne) {
  // Each refusal is followed by a query where the old value matters: after 0.5 and 100001 the
  // frequency is still its default. A setter with an error reply of its own uses that, and the
  // others fall back to the device's.
  const std::pair<const char *, const char *> steps[] = {
      {"FREQ 0.5", "ERROR"},    // below min: the device's command error
      {"FREQ 100001", "ERROR"}, // above max
      {"FREQ?", "100.00"},
      {"AMPL 11", "AMPL_ERROR"}, // the setter's own error
      {"AMPL?", "+1.00000000E+00"},
      {"OUTP 2", "ERROR"}, // not one of the valid values
      {"OUTP?", "0"},
      {"VOLT1 9", "ERROR"},
  };
  for (const auto &[line, reply] : steps) {
    SCOPED_TRACE(line);
    EXPECT_EQ(ask(line), reply);
  }
}

TEST_F(Source, ErrorQueueEmptiesInOrderOfTheErrors) {
  EXPECT_EQ(ask("SYST:ERR?"), "0, No Error");
  EXPECT_EQ(ask("FREQ 0"), "ERROR");
  EXPECT_EQ(ask("BOGUS"), "ERROR");
  // A query while a reply is still on its way interrupts it.
  EXPECT_EQ(responder_.answer("FREQ?", true).reply.value_or(""), "100.00");
  // Two command errors set the same bit, so the register is 32 + 4 and not 68. Reading clears it,
  // as the next line shows.
  EXPECT_EQ(ask("*ESR?"), "36"); // command error 32, query error 4
  EXPECT_EQ(ask("*ESR?"), "0");
  // The queue is separate from the register and was not emptied by reading that. It holds one
  // entry for each error, so the two command errors come out one by one, oldest first.
  EXPECT_EQ(ask("SYST:ERR?"), "-100, Command error");
  EXPECT_EQ(ask("SYST:ERR?"), "-100, Command error");
  EXPECT_EQ(ask("SYST:ERR?"), "-400, Query error");
  EXPECT_EQ(ask("SYST:ERR?"), "0, No Error");
}

TEST_F(Source, TakesLongAndShortFormsInAnyCase) {
  // The long form sets what the short form reads back, so both must reach the same property, in
  // capitals, small letters or a mix.
  EXPECT_EQ(ask("frequency 300"), "OK");
  EXPECT_EQ(ask("FREQuency?"), "300.00");
  EXPECT_EQ(ask("freq?"), "300.00");
  EXPECT_EQ(ask("SYSTEM:ERROR?"), "0, No Error");
  EXPECT_EQ(ask("system:err?"), "0, No Error");
  EXPECT_EQ(ask("OUTPUT 1"), "OK");
}

TEST_F(Source, AnswersSeveralCommandsOnOneLine) {
  EXPECT_EQ(ask("FREQ 42;FREQ?;*IDN?"), "OK;42.00;ACME,SRC-1,1234,1.0");
  // A command without a reply leaves no empty place in the joined line, and spaces around the
  // commands do not count.
  EXPECT_EQ(ask(" *CLS ; OUTP? "), "0");
}

TEST_F(Source, ResetPutsTheDefaultsBackAndClearEmptiesTheQueue) {
  EXPECT_EQ(ask("FREQ 42"), "OK");
  EXPECT_EQ(ask("BOGUS"), "ERROR");
  // *RST gives no reply of its own, so only the frequency comes back, at its default and not at
  // 42.
  EXPECT_EQ(ask("*RST;FREQ?"), "100.00");
  // The unknown command above had queued an error, so "No Error" here is the work of *CLS.
  EXPECT_EQ(ask("*CLS;SYST:ERR?"), "0, No Error");
  EXPECT_EQ(ask("*OPC?"), "1");
}

TEST_F(Source, AnEmptyLineIsACommandError) {
  // The last line has a separator with nothing on either side. It still counts as one error, not
  // two, which the second queue query proves. Reading the register and the queue in each pass also
  // leaves them clean for the next.
  for (const char *line : {"", " ", " ; "}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(line)));
    EXPECT_EQ(ask(line), "ERROR");
    EXPECT_EQ(ask("*ESR?"), "32");
    EXPECT_EQ(ask("SYST:ERR?"), "-100, Command error");
    EXPECT_EQ(ask("SYST:ERR?"), "0, No Error");
  }
}

TEST(BuiltInMultimeter, QueuesAnEmptyLineAsAnUndefinedHeader) {
  Responder meter(builtInMultimeter());
  EXPECT_FALSE(meter.answer("", false).reply); // the meter has no error reply
  // This meter gives no error reply, so the register and the queue are where a host learns of the
  // error.
  EXPECT_EQ(meter.answer("*ESR?", false).reply, "32");
  EXPECT_EQ(meter.answer("SYST:ERR?", false).reply,
            "-113,\"Undefined header\"");
}

TEST(BuiltInMultimeter, AnswersWhatABenchMeterDoes) {
  Responder meter(builtInMultimeter());
  const auto ask = [&](const char *line) {
    return meter.answer(line, false).reply.value_or("<none>");
  };
  EXPECT_EQ(ask("*IDN?"), "VOVIDI,Simulated Multimeter SIM-1,0001,1.0");
  // The reading changes from query to query but by a fixed course, so exact digits can be
  // expected. Another measurement asked before these would shift them.
  EXPECT_EQ(ask("MEAS:VOLT?"), "+1.23400000E+00");
  EXPECT_EQ(ask("measure:voltage?"), "+1.23593265E+00"); // it wanders
  EXPECT_EQ(ask("VOLT:RANGE 100"), "<none>");
  EXPECT_EQ(ask("VOLT:RANGE?"), "100");
  // 7 is refused as silently as 100 was accepted. The kept range of 100 and the queued -222 are
  // the only traces, and that error comes out before the one for the unknown command because it
  // came first.
  EXPECT_EQ(ask("VOLT:RANGE 7"), "<none>");
  EXPECT_EQ(ask("VOLT:RANGE?"), "100");
  EXPECT_EQ(ask("VOLT:DC 3"), "<none>");
  EXPECT_EQ(ask("SYST:ERR?"), "-222,\"Data out of range\"");
  EXPECT_EQ(ask("SYST:ERR?"), "-113,\"Undefined header\"");
  EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"");
  EXPECT_EQ(ask("*RST;*IDN?"), "VOVIDI,Simulated Multimeter SIM-1,0001,1.0");
  EXPECT_EQ(ask("*OPC?"), "1");
}

TEST(LeadingColon, IsOptionalOnBothSidesAndTheFilesCommandsWin) {
  // The file writes some commands with a leading colon and *IDN? without, while the steps ask for
  // them the other way round too. Its own SYSTem:ERRor? must also win over the built-in error
  // queue.
  Responder device(readDeviceFile(R"(spec: "1.1"
devices:
  d:
    dialogues:
      - q: ":SYSTem:ERRor?"
        r: "0,file's own"
      - q: "*IDN?"
        r: "ACME,X,1,1"
    properties:
      volt:
        default: 1.5
        getter: {q: ":VOLT?", r: "{:.1f}"}
        setter: {q: ":VOLT {:.1f}"}
)",
                                  "c.yaml", ""));
  // *ESR? and *OPC? are not in the file, so the last two steps show that the built-in commands
  // take a colon as well. In "VOLT 2.5;:VOLT?" the setter has no reply, which leaves 2.5 alone.
  const std::pair<const char *, const char *> steps[] = {
      {"SYST:ERR?", "0,file's own"},
      {":SYST:ERR?", "0,file's own"},
      {"system:error?", "0,file's own"},
      {":*IDN?", "ACME,X,1,1"},
      {"VOLT?", "1.5"},
      {"VOLT 2.5;:VOLT?", "2.5"},
      {":*ESR?", "0"},
      {":*OPC?", "1"},
  };
  for (const auto &[line, reply] : steps) {
    SCOPED_TRACE(line);
    EXPECT_EQ(device.answer(line, false).reply.value_or("<none>"), reply);
  }
}

TEST(LeadingColon, IsOptionalInATable) {
  std::vector<std::string> warnings;
  Responder table(readTable(":MEAS:VOLT?\t+1.0E+00\n", "t.txt", warnings));
  EXPECT_EQ(table.answer("MEAS:VOLT?", false).reply, "+1.0E+00");
  // The table's command is matched in small letters too, so it follows the same rules as one from
  // a description.
  EXPECT_EQ(table.answer(":meas:volt?", false).reply, "+1.0E+00");
}

TEST(RandomFields, StayWithinTheirRangeAtTheirDigitsTheSameOnEveryRun) {
  const std::string file = R"(spec: "1.1"
devices:
  d:
    dialogues:
      - q: "NOISE?"
        r: "{RANDOM(0, 10.5, 1):.2f}"
    properties:
      volt:
        default: 2
        getter: {q: "VOLT?", r: "{:d},{RANDOM(-1, 1, 0):+.0f}"}
)";
  // Two devices read from the same text must give the same numbers in the same order, so a failing
  // run can be repeated.
  Responder first(readDeviceFile(file, "r.yaml", ""));
  Responder second(readDeviceFile(file, "r.yaml", ""));
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string reply = first.answer("NOISE?", false).reply.value_or("");
    EXPECT_EQ(second.answer("NOISE?", false).reply, reply);
    // From the point to the end there must be three characters: the point and the two decimals of
    // the format.
    ASSERT_EQ(reply.size() - reply.find('.'), 3u) << reply;
    EXPECT_EQ(reply.back(), '0') << reply; // one digit, written with two
    EXPECT_GE(std::stod(reply), 0.0);
    EXPECT_LE(std::stod(reply), 10.5);
    seen.insert(reply);
  }
  // One digit from 0 to 10.5 allows 106 values. More than 20 different ones in 50 draws shows that
  // the numbers spread and do not repeat a short cycle.
  EXPECT_GT(seen.size(), 20u);
  std::set<std::string> volts;
  for (int i = 0; i < 30; ++i) {
    volts.insert(first.answer("VOLT?", false).reply.value_or(""));
  }
  // Whole numbers from -1 to 1 leave three replies. A small negative number rounded to zero must
  // be written +0, or "2,-0" would be a fourth.
  EXPECT_EQ(volts, (std::set<std::string>{"2,-1", "2,+0", "2,+1"}));
}

// A host may run with another rounding mode (Delphi and LabVIEW set the
// FPU control word): the simulated values stay what they are under the
// default one, ties to the even neighbour included.
TEST(RandomFields, RoundTiesToEvenWhateverRoundingModeTheHostSet) {
  struct Tie {
    RandomRange range;
    // The unit places the value in the range as 0 to 1 does from min to max: 0.625 of 0 to 4 is
    // 2.5, which goes to 2, and 0.875 gives 3.5, which goes to 4. On the negative side 0.375 of -4
    // to 0 is -2.5 and goes to -2.
    double unit;
    double value;
  };
  // Each unit puts the value on a tie exactly.
  const Tie ties[] = {
      {{0, 4, 0}, 0.625, 2.0},   {{0, 4, 0}, 0.875, 4.0},
      {{-4, 0, 0}, 0.375, -2.0}, {{-4, 0, 0}, 0.125, -4.0},
      {{0, 1, 1}, 0.25, 0.2},    {{0, 8, 0}, 0.0625, 0.0},
  };
  const std::string file = R"(spec: "1.1"
devices:
  d:
    dialogues:
      - q: "NOISE?"
        r: "{RANDOM(0, 10.5, 1):.2f},{RANDOM(-1, 1, 0):+.0f}"
)";
  std::vector<std::string> nearest;
  // The replies to compare with are drawn before the mode is touched, so they hold what the
  // default mode gives.
  Responder atNearest(readDeviceFile(file, "r.yaml", ""));
  for (int i = 0; i < 50; ++i) {
    nearest.push_back(atNearest.answer("NOISE?", false).reply.value_or(""));
  }
  const int original = std::fegetround();
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    // If a mode could not be set, the comparison would pass without testing anything, so the test
    // stops.
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const Tie &tie : ties) {
      EXPECT_EQ(randomIn(tie.range, tie.unit), tie.value) << tie.unit;
    }
    // The file is read again under the changed mode, so its numbers are parsed under it as well as
    // drawn and written.
    Responder device(readDeviceFile(file, "r.yaml", ""));
    std::vector<std::string> replies;
    for (int i = 0; i < 50; ++i) {
      replies.push_back(device.answer("NOISE?", false).reply.value_or(""));
    }
    // The mode belongs to the thread, so it is put back before the next pass and before later
    // tests. The checks above it do not return early, so a failed tie still gets here.
    std::fesetround(original);
    EXPECT_EQ(replies, nearest);
  }
}

TEST(Readings, FollowTheirSequenceWithNoiseWithinItsBounds) {
  Responder device(readDeviceFile(R"(spec: "1.1"
devices:
  d:
    dialogues:
      - q: "SEQ?"
        r: "{:.1f}"
        vovidi:
          reading: {sequence: [1, 2, 3]}
      - q: "NOISY?"
        r: "{:.6f}"
        vovidi:
          reading: {value: 5, noise: 0.5}
)",
                                  "r.yaml", ""));
  std::vector<std::string> sequence;
  for (int i = 0; i < 4; ++i) {
    sequence.push_back(*device.answer("SEQ?", false).reply);
  }
  // The fourth reading is the first again: a sequence starts over once it is used up.
  EXPECT_EQ(sequence, (std::vector<std::string>{"1.0", "2.0", "3.0", "1.0"}));
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const double v = std::stod(*device.answer("NOISY?", false).reply);
    // The noise goes both ways from the value, so 5 with 0.5 lies between 4.5 and 5.5.
    EXPECT_GE(v, 4.5);
    EXPECT_LE(v, 5.5);
    seen.insert(*device.answer("NOISY?", false).reply);
  }
  // With six decimals equal readings are rare, so more than 40 different ones in 50 shows that the
  // noise is drawn anew for each query.
  EXPECT_GT(seen.size(), 40u);
}

} // namespace
} // namespace vovidi::sim
