// Faults of the device and the platform while bytes are on their way.
#include "tests/unit/link_test.h"

namespace {

const fake::Box kTimedOut = box("Timed out waiting for serial input");
constexpr std::int64_t kHourMs = 3'600'000;

// Each test begins with the port open. The tests that loop over cases call SetUp again, so that
// each case starts from an open port too.
class FaultTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    openPort();
  }
};

// A failed read is no end of input: the line goes on across two failures in a row and one just
// before the carriage return, which ends the line and is not part of it.
TEST_F(FaultTest, ReadsThatFailNowAndThenLoseNoByte) {
  platform().arriveNow("AB");
  platform().failRead();
  platform().failRead();
  platform().arriveNow("C");
  platform().failRead();
  platform().arriveNow("\r");
  EXPECT_EQ(get(), "ABC");
  EXPECT_TRUE(boxes().empty());
}

// The time-out brings the status from 1 to 0 and shows the one box; the second get finds a
// complete line and adds none.
TEST_F(FaultTest, ASilenceMidLineEndsItAndTheRestIsTheNextLine) {
  vovidi::libraryState.status = 1;
  platform().arriveNow("12");
  platform().silence();
  platform().arriveNow("34\r");
  EXPECT_EQ(get(), "12");
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_EQ(SerOK(), 0);
  EXPECT_EQ(get(), "34");
  EXPECT_EQ(boxes().size(), 1u);
}

// No carriage return follows, so the read times out, and the number is made from the three
// characters that did come.
TEST_F(FaultTest, ADeviceThatVanishesMidLineKeepsWhatCame) {
  platform().arriveNow("7.5");
  double value = 0.0;
  SerGetNum(&value);
  EXPECT_EQ(value, 7.5);
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_EQ(SerOK(), 1);
}

// The wait runs on the calendar clock: setting it lengthens or shortens the
// wait by the step, and a step back still ends, once the clock has made up
// the step.
TEST_F(FaultTest, SettingTheClockDuringAWaitMovesItsEnd) {
  struct Case {
    const char *name;
    std::int64_t stepMs;
    std::int64_t waitedAtLeastMs;
    std::int64_t waitedAtMostMs;
  };
  const Case cases[] = {
      {"forward an hour", kHourMs, 4000, 5100},
      {"back an hour", -kHourMs, kHourMs + 9000, kHourMs + 10100},
      {"back a second", -1000, 10000, 11100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Taken after SetUp, so that time spent on opening the port is not counted and the step falls
    // 4000 ms into the wait.
    const std::int64_t startMs = platform().elapsedMs;
    platform().clockSteps = {{startMs + 4000, c.stepMs}};
    // Neither start value is a valid answer, so a count of 0 must have been written by the call.
    int32_t count = -1;
    char ch = '#';
    SerGetChar(&ch, &count);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(boxes(), Boxes{kTimedOut});
    // shownAtMs is on the elapsed clock, which the step does not touch, so this is the time truly
    // waited. Without a step the limits would be 9000 and 10,100; back a second adds 1000 to both,
    // while forward an hour puts the deadline in the past at 4000.
    const std::int64_t waitedMs = boxes().front().shownAtMs - startMs;
    EXPECT_GE(waitedMs, c.waitedAtLeastMs);
    EXPECT_LE(waitedMs, c.waitedAtMostMs);
  }
}

TEST_F(FaultTest, PortNamesPassUnchangedAndCaptionTheBoxes) {
  for (const std::string &name : {std::string(10'000, 'A'), std::string(""),
                                  std::string("COM\x80\xE9\xFF")}) {
    SCOPED_TRACE(name.size());
    SetUp();
    SerOpen(name.c_str(), "x");
    // The port opened by SetUp is closed before the new name is tried. The name must reach the
    // platform whole, whether very long, empty or with bytes above 0x7F.
    EXPECT_EQ(platform().calls, (fake::Calls{"close 100", "open " + name}));
    EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", name),
                              box("Bad parameters for port", name)}));
    EXPECT_EQ(SerOK(), 0);
  }
}

} // namespace
