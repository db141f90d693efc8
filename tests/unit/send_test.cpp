/*
 * Checks how SerPut turns a text into write requests on the fake platform: the text first, then CR
 * LF as a request of its own. The tests make requests fail, hold the output back or take it byte
 * by byte, and then compare the requests that went through, the boxes shown and the status, which
 * is 1 after success and 0 after failure.
 */
#include <climits>
#include <optional>

#include "tests/unit/link_test.h"

namespace {

using Writes = std::vector<std::string>;

TEST_F(LinkTest, PutSendsTheTextUnchangedThenCrLf) {
  struct Case {
    const char *name;
    std::optional<std::string> text;
    Writes requests;
  };
  // An empty or null text makes no request of its own, only the line end. A text that already ends
  // in CR LF still gets another.
  const Case cases[] = {
      {"plain text", "*IDN?", {"*IDN?", "\r\n"}},
      {"empty text", "", {"\r\n"}},
      {"null text", std::nullopt, {"\r\n"}},
      {"text already ending in CR LF", "MEAS\r\n", {"MEAS\r\n", "\r\n"}},
      {"control and high bytes",
       "\x01\x7F\x80\xFF",
       {"\x01\x7F\x80\xFF", "\r\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openPort();
    SerPut(c.text ? c.text->c_str() : nullptr);
    EXPECT_EQ(platform().writes, c.requests);
    EXPECT_EQ(SerOK(), 1);
    EXPECT_TRUE(boxes().empty());
  }
}

TEST_F(LinkTest, AFailedWriteRequestShowsOneBoxAndTheOtherStillRuns) {
  struct Case {
    const char *name;
    // Numbers of the write calls to fail, counted from 1: the text is call 1 and the line end call
    // 2. A failed call leaves nothing in writes.
    std::set<int> failing;
    Writes requests;
  };
  const Case cases[] = {
      {"text fails", {1}, {"\r\n"}},
      {"line end fails", {2}, {"V?"}},
      {"both fail", {1, 2}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openPort();
    platform().failingWrites = c.failing;
    SerPut("V?");
    EXPECT_EQ(platform().writes, c.requests);
    // One box even when both requests fail.
    EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
    EXPECT_EQ(SerOK(), 0);
  }
}

TEST_F(LinkTest, PutAfterAFailureSetsTheStatusBackToOne) {
  openPort();
  platform().failingWrites = {1};
  SerPut("A");
  ASSERT_EQ(SerOK(), 0);
  SerPut("B");
  EXPECT_EQ(SerOK(), 1);
  // The one box is from the first call; the second added none.
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(LinkTest, PutWithNoPortOpenFailsWithoutReachingThePlatform) {
  const std::pair<const char *, void (*)()> cases[] = {
      {"never opened", [] {}},
      {"open failed", [] { SerOpen("COM7", "x"); }},
      {"closed",
       [] {
         SerOpen("COM1", "x");
         SerClose();
       }},
  };
  for (const auto &[name, before] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    before();
    // Drops whatever opening or closing showed, so that only the box of SerPut is compared.
    platform().boxes.clear();
    SerPut("*RST");
    EXPECT_EQ(platform().writeCalls, 0);
    EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
    EXPECT_EQ(SerOK(), 0);
  }
}

TEST_F(LinkTest, PutGivesUpOnADeviceThatHoldsOutputBackForTheWholeWait) {
  openPort();
  platform().outputHeldUntilMs = LLONG_MAX;
  const std::int64_t startMs = platform().elapsedMs;
  SerPut("*IDN?");
  EXPECT_TRUE(platform().writes.empty());
  ASSERT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
  // Measured to the moment the box appears, by the same bounds as a silent read: more than 9 and
  // at most 10 seconds.
  const std::int64_t waitedMs = boxes().front().shownAtMs - startMs;
  EXPECT_GT(waitedMs, 9000);
  EXPECT_LE(waitedMs, 10000);
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(LinkTest, PutWaitsForADeviceThatTakesOutputWithinTheWait) {
  openPort();
  // Three seconds is well inside even the shortest wait, so the delay must leave no trace in the
  // status or the boxes.
  platform().outputHeldUntilMs = platform().nowMs + 3000;
  SerPut("*IDN?");
  EXPECT_EQ(platform().writes, (Writes{"*IDN?", "\r\n"}));
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// However long the whole text takes, only a device that takes nothing for
// the whole wait fails.
TEST_F(LinkTest, PutKeepsWaitingWhileASlowDeviceTakesBytes) {
  openPort();
  platform().largestWrite = 1;
  // Eight bytes with 4 seconds held after each make seven gaps, 28 seconds in all. That is far
  // more than one wait, while no single gap reaches it, so the wait has to start again whenever a
  // byte is taken.
  platform().outputHeldAfterEachWriteMs = 4000;
  const std::int64_t startMs = platform().elapsedMs;
  SerPut("ABCDEF");
  EXPECT_EQ(platform().writes,
            (Writes{"A", "B", "C", "D", "E", "F", "\r", "\n"}));
  EXPECT_GT(platform().elapsedMs - startMs, 20000);
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

} // namespace
