// A wait chosen on the steady clock: it counts the time that really passed,
// to the microsecond, from the start of each byte's wait, and no clock that
// is set moves it; on either platform's way of waiting.
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tests/unit/link/link_test.h"

namespace {

using fake::InputWait;
using vovidi::platform::Deadline;

constexpr std::int64_t kHourMs = 3'600'000;

class SteadyWaitTest : public LinkTest,
                       public ::testing::WithParamInterface<InputWait> {
protected:
  // A fresh library and fake, the port open or not, the wait chosen, and the
  // calendar clock half-way into a second. The elapsed time the call starts
  // at.
  std::int64_t startAt(bool portOpen, std::int64_t waitMicroseconds) {
    LinkTest::SetUp();
    platform().inputWait = GetParam();
    if (portOpen) {
      openPort();
    }
    vovidi::chooseWait(vovidi::serInstrument, waitMicroseconds);
    platform().nowMs = (platform().nowMs / 1000 + 1) * 1000 + 500;
    return platform().elapsedMs;
  }
};

// The wait lasts what was chosen, from a tenth of a second to an hour,
// rounded up to the fake's milliseconds, never down; with the port open or
// not; and a clock set meanwhile, either way, changes nothing.
TEST_P(SteadyWaitTest, GetCharWaitsTheChosenTimeWhateverTheCalendarClockDoes) {
  struct Case {
    bool portOpen;
    std::int64_t waitMicroseconds;
    std::int64_t stepMs; // the calendar clock set 50 ms after the start
    std::int64_t waitedMs;
  };
  const Case cases[] = {
      {true, 1'500'000, 0, 1500},        {true, 100'000, 0, 100},
      {true, 1'500'001, 0, 1501},        {true, 3'600'000'000, 0, kHourMs},
      {true, 1'500'000, kHourMs, 1500},  {true, 1'500'000, -kHourMs, 1500},
      {false, 1'500'000, 0, 1500},       {false, 2'000'500, 0, 2001},
      {false, 1'500'000, kHourMs, 1500}, {false, 1'500'000, -kHourMs, 1500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "port open " << c.portOpen << ", wait "
                 << c.waitMicroseconds << " us, step " << c.stepMs << " ms");
    const std::int64_t startMs = startAt(c.portOpen, c.waitMicroseconds);
    if (c.stepMs != 0) {
      platform().clockSteps = {{startMs + 50, c.stepMs}};
    }
    char ch = '#';
    int32_t count = -1;
    SerGetChar(&ch, &count);
    EXPECT_EQ((std::pair{count, ch}), (std::pair{0, '#'}));
    EXPECT_EQ(timedOutAfterMs(startMs), c.waitedMs);
    EXPECT_EQ(SerOK(), 0);
  }
}

// Each byte starts a wait of its own, so a line that trickles in within the
// wait is whole; a gap longer than it ends the line one wait after the last
// byte. The line must start within one wait, noise or not.
TEST_P(SteadyWaitTest, GetGivesEachByteTheChosenWait) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::int64_t, std::string>> arrivals;
    std::string line;
    std::int64_t timedOutAfterMs; // -1: no box
  };
  const Case cases[] = {
      {"a byte every 1.4 seconds",
       {{1400, "A"}, {2800, "B"}, {4200, "C"}, {5600, "\r"}},
       "ABC",
       -1},
      {"a byte 1.501 seconds after the last",
       {{1000, "A"}, {2501, "B\r"}},
       "A",
       2500},
      {"a byte at the very end of its wait",
       {{1000, "A"}, {2500, "B\r"}},
       "AB",
       -1},
      {"noise every 0.4 seconds, then nothing",
       {{0, "\xFF"},
        {400, "\x01"},
        {800, "\xFF"},
        {1200, "\x01"},
        {1600, "\xFF"},
        {2000, "42\r"}},
       "",
       1500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t startMs = startAt(true, 1'500'000);
    for (const auto &[atMs, bytes] : c.arrivals) {
      platform().arriveAt(startMs + atMs, bytes);
    }
    EXPECT_EQ(get(), c.line);
    EXPECT_EQ(timedOutAfterMs(startMs), c.timedOutAfterMs);
  }
}

// A device that takes nothing fails the write after the chosen wait, and
// one that takes a little now and then starts the wait again each time.
TEST_P(SteadyWaitTest, PutWaitsTheChosenTimeForTheDeviceToTakeBytes) {
  struct Case {
    std::int64_t heldMs; // the device holds output back this long at first
    bool written;
    std::int64_t endedAfterMs;
  };
  const Case cases[] = {{1400, true, 1400}, {1600, false, 1500}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.heldMs);
    const std::int64_t startMs = startAt(true, 1'500'000);
    platform().outputHeldUntilMs = platform().nowMs + c.heldMs;
    SerPut("*IDN?");
    EXPECT_EQ(SerOK(), c.written ? 1 : 0);
    EXPECT_EQ(platform().elapsedMs - startMs, c.endedAfterMs);
    EXPECT_EQ(platform().writes.empty(), !c.written);
  }
}

// The host chooses the wait with its mode string: it holds from that
// SerOpen to the next, a port closed meanwhile or not; a mode with no wait,
// or one refused, gives back the calendar clock's whole seconds.
TEST_P(SteadyWaitTest, TheModeStringChoosesTheWaitUntilTheNextOpen) {
  struct Case {
    std::vector<const char *> modes; // each SerOpen of COM1 in turn
    bool closedAfter;
    std::int64_t waitedMs;
  };
  const Case cases[] = {
      {{"x wait=1.5"}, false, 1500},
      {{"R wait=0.25 eol=lf"}, false, 250},
      {{"x wait=1.5"}, true, 1500},
      {{"x wait=1.5", "x"}, false, 9500},
      {{"x wait=1.5", "x baud=9600"}, false, 9500},
      {{"x wait=1.5", "x wait=fast"}, false, 9500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.modes.back());
    // Half-way into a second, as each case starts; the opens choose the wait.
    (void)startAt(false, 0);
    for (const char *mode : c.modes) {
      SerOpen("COM1", mode);
    }
    if (c.closedAfter) {
      SerClose();
    }
    platform().boxes.clear();
    const std::int64_t callMs = platform().elapsedMs;
    char ch = '#';
    int32_t count = -1;
    SerGetChar(&ch, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(timedOutAfterMs(callMs), c.waitedMs);
  }
}

std::string nameOf(const ::testing::TestParamInfo<InputWait> &wait) {
  return wait.param == InputWait::BesideTheRead ? "WaitBesideTheRead"
                                                : "WaitInTheRead";
}

INSTANTIATE_TEST_SUITE_P(EitherPlatform, SteadyWaitTest,
                         ::testing::Values(InputWait::BesideTheRead,
                                           InputWait::InTheRead),
                         nameOf);

// A deadline counts from its first look, on its own clock, and starts over
// when asked to; one on the calendar clock ends at a whole second.
TEST_F(LinkTest, ADeadlineStartsAtItsFirstLook) {
  platform().nowMs = 1'700'000'000'250;
  const Deadline steady = Deadline::afterSteadyMicroseconds(1'000'000);
  const Deadline calendar = Deadline::afterCalendarSeconds(10);
  platform().advance(5000);
  EXPECT_EQ(steady.millisecondsLeft(), 1000);
  EXPECT_EQ(calendar.millisecondsLeft(), 9750);
  EXPECT_EQ(calendar.at(), 1'700'000'015);
  platform().advance(400);
  platform().clockSteps = {{platform().elapsedMs, kHourMs}};
  platform().advance(0);
  EXPECT_EQ(steady.microsecondsLeft(), 600'000);
  EXPECT_TRUE(calendar.hasPassed());
  EXPECT_FALSE(steady.hasPassed());
  platform().advance(600);
  EXPECT_TRUE(steady.hasPassed());
  Deadline again = Deadline::afterSteadyMicroseconds(1'000'000);
  EXPECT_EQ(again.millisecondsLeft(), 1000);
  platform().advance(700);
  again.restart();
  platform().advance(700);
  EXPECT_EQ(again.millisecondsLeft(), 1000);
}

} // namespace
