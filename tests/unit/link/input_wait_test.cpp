// The wait for input keeps its rules whether the platform sleeps beside its
// reads (Linux) or its reads wait for their first byte themselves, a second
// at most (Windows): the same bounds in whole seconds of the calendar clock,
// the same answer to a clock that is set, the same bytes taken.
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/link/link_test.h"

namespace {

using fake::InputWait;

constexpr std::int64_t kHourMs = 3'600'000;

class InputWaitTest : public LinkTest,
                      public ::testing::WithParamInterface<InputWait> {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    platform().inputWait = GetParam();
  }

  // A fresh library and fake, the port open or not, and the calendar clock
  // this far into a second. The elapsed time the call starts at.
  std::int64_t startAt(bool portOpen, std::int64_t intoSecondMs) {
    SetUp();
    if (portOpen) {
      openPort();
    }
    platform().nowMs = (platform().nowMs / 1000 + 1) * 1000 + intoSecondMs;
    return platform().elapsedMs;
  }
};

// More than 9 and at most 10 seconds, whenever in a second the wait starts,
// with the port open or not.
TEST_P(InputWaitTest, GetCharWaitsTenWholeSecondsOfTheCalendarClock) {
  struct Case {
    bool portOpen;
    std::int64_t intoSecondMs; // where in a calendar second the call starts
    std::int64_t waitedMs;
  };
  const Case cases[] = {{true, 0, 10'000},  {true, 1, 9999},
                        {true, 500, 9500},  {true, 999, 9001},
                        {false, 250, 9750}, {false, 999, 9001}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "port open " << c.portOpen << ", "
                                    << c.intoSecondMs << " ms into a second");
    const std::int64_t startMs = startAt(c.portOpen, c.intoSecondMs);
    if (!c.portOpen) {
      platform().arriveAt(startMs + 100, "Z"); // for no port to take
    }
    char ch = '#';
    int32_t count = -1;
    SerGetChar(&ch, &count);
    EXPECT_EQ((std::pair{count, ch}), (std::pair{0, '#'}));
    EXPECT_EQ(timedOutAfterMs(startMs), c.waitedMs);
    EXPECT_EQ(SerOK(), 0);
    if (!c.portOpen) {
      EXPECT_EQ(platform().readRequests, 0);
      EXPECT_EQ(platform().bytesLeft(), "Z");
    }
  }
}

// A byte that arrives by the end of the wait is taken; one just after it is
// left for the next read, after the time-out.
TEST_P(InputWaitTest, GetCharTakesAByteThatArrivesAtTheVeryEnd) {
  struct Case {
    std::int64_t arrivalMs; // after the start, half a second into a second
    bool taken;
  };
  for (const Case &c : {Case{9000, true}, Case{9499, true}, Case{9500, true},
                        Case{9501, false}, Case{9999, false}}) {
    SCOPED_TRACE(c.arrivalMs);
    const std::int64_t startMs = startAt(true, 500);
    platform().arriveAt(startMs + c.arrivalMs, "Z");
    char ch = '#';
    int32_t count = -1;
    SerGetChar(&ch, &count);
    if (c.taken) {
      EXPECT_EQ((std::pair{count, ch}), (std::pair{1, 'Z'}));
      EXPECT_EQ(platform().elapsedMs - startMs, c.arrivalMs);
      EXPECT_TRUE(boxes().empty());
    } else {
      EXPECT_EQ((std::pair{count, ch}), (std::pair{0, '#'}));
      EXPECT_EQ(timedOutAfterMs(startMs), 9500);
      EXPECT_EQ(platform().bytesLeft(), "Z");
    }
  }
}

// Setting the clock lengthens or shortens the wait by the step, and takes
// effect within a second; a step back still ends, once the clock has made
// up the step.
TEST_P(InputWaitTest, GetCharFollowsAClockSetDuringTheWait) {
  struct Case {
    bool portOpen;
    std::int64_t stepMs; // 4.5 seconds after the start
    std::int64_t waitedAtLeastMs, waitedAtMostMs;
  };
  const Case cases[] = {
      {true, kHourMs, 4500, 5500},
      {true, -kHourMs, kHourMs + 10'000, kHourMs + 11'000},
      {true, -1000, 11'000, 12'000},
      {false, kHourMs, 4500, 5500},
      {false, -kHourMs, kHourMs + 10'000, kHourMs + 11'000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "port open " << c.portOpen << ", step "
                                    << c.stepMs << " ms");
    const std::int64_t startMs = startAt(c.portOpen, 0);
    platform().clockSteps = {{startMs + 4500, c.stepMs}};
    char ch = '#';
    int32_t count = -1;
    SerGetChar(&ch, &count);
    EXPECT_EQ((std::pair{count, ch}), (std::pair{0, '#'}));
    const std::int64_t waitedMs = timedOutAfterMs(startMs);
    EXPECT_GE(waitedMs, c.waitedAtLeastMs);
    EXPECT_LE(waitedMs, c.waitedAtMostMs);
  }
}

// Every byte of a line has a wait of its own, while the line itself must
// start within one wait however many bytes are skipped before it.
TEST_P(InputWaitTest, GetGivesEachByteItsOwnWaitAndTheLineOneToStart) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::int64_t, std::string>> arrivals;
    std::string line;
    std::int64_t timedOutAfterMs; // -1: no box
  };
  std::vector<std::pair<std::int64_t, std::string>> noise;
  for (std::int64_t atMs = 0; atMs < 40'000; atMs += 50) {
    noise.emplace_back(atMs, atMs % 100 == 0 ? std::string(1, '\0') : "\xFF");
  }
  auto noiseUntil = [&](std::int64_t endMs, const std::string &then) {
    std::vector<std::pair<std::int64_t, std::string>> arrivals;
    for (const auto &arrival : noise) {
      if (arrival.first < endMs) {
        arrivals.push_back(arrival);
      }
    }
    arrivals.emplace_back(endMs, then);
    return arrivals;
  };
  const Case cases[] = {
      {"a byte every 9 seconds",
       {{9000, "A"},
        {18'000, "B"},
        {27'000, "C"},
        {36'000, "D"},
        {45'000, "\r"}},
       "ABCD",
       -1},
      {"a byte just over 10 seconds after the last",
       {{5000, "A"}, {15'001, "B\r"}},
       "A",
       15'000},
      {"noise for 40 seconds", noiseUntil(40'000, "42\r"), "", 10'000},
      {"noise for 8 seconds, then the line", noiseUntil(8'000, "42\r"), "42",
       -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t startMs = startAt(true, 0);
    for (const auto &[atMs, bytes] : c.arrivals) {
      platform().arriveAt(startMs + atMs, bytes);
    }
    EXPECT_EQ(get(), c.line);
    EXPECT_EQ(timedOutAfterMs(startMs), c.timedOutAfterMs);
  }
}

std::string nameOf(const ::testing::TestParamInfo<InputWait> &wait) {
  return wait.param == InputWait::BesideTheRead ? "WaitBesideTheRead"
                                                : "WaitInTheRead";
}

INSTANTIATE_TEST_SUITE_P(EitherPlatform, InputWaitTest,
                         ::testing::Values(InputWait::BesideTheRead,
                                           InputWait::InTheRead),
                         nameOf);

} // namespace
