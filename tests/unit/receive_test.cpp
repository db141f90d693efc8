/*
 * Drives the library's receiving calls against a fake platform whose clock and input the tests
 * set. SetUp opens the port; a test then queues bytes for now or for a later moment, makes the
 * call, and looks at the result, the status, the message boxes and the bytes left over. Single
 * characters come first, then lines, then numbers, which are read from a line and so follow its
 * rules on ends and limits.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/unit/link_test.h"

namespace {

const fake::Box kTimedOut = box("Timed out waiting for serial input");

class ReceiveTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    openPort();
  }

  // The character starts as initial, so a test can tell a stored byte from a variable left alone:
  // after a time-out '#' is still '#'.
  char getChar(int32_t &count, char initial = '?') {
    char ch = initial;
    SerGetChar(&ch, &count);
    return ch;
  }
};

TEST_F(ReceiveTest, GetCharYieldsAByteThatArrivesAndLeavesTheStatus) {
  for (const int32_t status : {0, 1}) {
    // Both values are tried because a call that wrote either one itself would pass with the other.
    vovidi::libraryState.status = status;
    platform().arriveAt(platform().elapsedMs + 9000, "Q");
    int32_t count = -1;
    EXPECT_EQ(getChar(count), 'Q');
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SerOK(), status);
    EXPECT_TRUE(boxes().empty());
  }
}

// The clock counts whole seconds, so the wait is more than 9 and at most 10
// seconds whenever in a second it starts.
TEST_F(ReceiveTest, GetCharTimesOutAfterTenWholeSecondsOfSilence) {
  for (const std::int64_t intoSecondMs : {0, 1, 500, 999}) {
    SCOPED_TRACE(intoSecondMs);
    platform().boxes.clear();
    // Moves the clock to the next whole second and then into it: from 5300 with 500 to 6500. A
    // start 999 ms into a second is 9001 ms from the tenth second after it, a start at 0 is 10000
    // ms away, which gives the two bounds below.
    platform().nowMs = (platform().nowMs / 1000 + 1) * 1000 + intoSecondMs;
    const std::int64_t startMs = platform().elapsedMs;
    int32_t count = -1;
    EXPECT_EQ(getChar(count, '#'), '#');
    EXPECT_EQ(count, 0);
    ASSERT_EQ(boxes(), Boxes{kTimedOut});
    const std::int64_t waitedMs = boxes().front().shownAtMs - startMs;
    EXPECT_GT(waitedMs, 9000);
    EXPECT_LE(waitedMs, 10000);
    EXPECT_EQ(SerOK(), 0);
  }
}

TEST_F(ReceiveTest, GetCharWithNoPortOpenWaitsOutTheFullWait) {
  SerClose();
  platform().clockReadStepMs = 1;
  // This byte must stay unread: without a port the call makes no read request and reports the
  // silence as a time-out.
  platform().arriveNow("Z");
  const std::int64_t startMs = platform().elapsedMs;
  int32_t count = -1;
  EXPECT_EQ(getChar(count, '#'), '#');
  EXPECT_EQ(count, 0);
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_GT(platform().elapsedMs - startMs, 9000);
  EXPECT_EQ(platform().readRequests, 0);
}

TEST_F(ReceiveTest, GetReadsOneLineByTheLineRules) {
  struct Case {
    const char *name;
    std::string input;
    int32_t size;
    std::string line;
    std::string left; // what the next reads find
  };
  // The size counts the terminating NUL, and the byte that meets the limit is consumed but not
  // stored. With "ABCDEF" and size 4, A, B and C are kept, D is lost and E is next. With size 1
  // the leading CR and LF are skipped, X is lost and the line is empty.
  const Case cases[] = {
      {"ends at CR and leaves the LF", "AB\r\nC", 80, "AB", "\nC"},
      {"ends at LF", "AB\nC", 80, "AB", "C"},
      {"skips leading control and high bytes", "\xFF\x81\r\n\x01 AB\r", 80,
       " AB", ""},
      {"keeps control and high bytes after the first",
       "A\x01\xFF"
       "B\r",
       80,
       "A\x01\xFF"
       "B",
       ""},
      {"keeps NUL bytes after the first", std::string("A\0B\r", 4), 80, "A",
       ""},
      {"drops the byte at the limit", "ABCDEF\r", 4, "ABC", "EF\r"},
      {"size 1 consumes one byte", "\r\nXY\r", 1, "", "Y\r"},
      {"size 2", "XY\r", 2, "X", "\r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh, as the bytes one case leaves, such as LF and C from the first,
    // would otherwise come ahead of the next input.
    SetUp();
    platform().arriveNow(c.input);
    // One character more than expected is compared, so that a line that came out too long fails
    // too.
    EXPECT_EQ(get(c.size).substr(0, c.line.size() + 1), c.line.c_str());
    EXPECT_EQ(platform().bytesLeft(), c.left);
    EXPECT_TRUE(boxes().empty());
  }
}

TEST_F(ReceiveTest, GetAfterALimitedLineReadsItsRest) {
  platform().arriveNow("ABCDEF\r");
  EXPECT_EQ(get(4), "ABC");
  EXPECT_EQ(get(4), "EF");
}

TEST_F(ReceiveTest, GetKeepsWhatCameBeforeASilence) {
  // Starts at 1 so that the 0 below can only come from the time-out, which lowers the status even
  // though the text before it is kept.
  vovidi::libraryState.status = 1;
  platform().arriveNow("12");
  EXPECT_EQ(get(80), "12");
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(ReceiveTest, GetWaitsForEachByteOnItsOwn) {
  // The line takes 45 seconds in all, far beyond one wait, but no gap is longer than 9 seconds; a
  // single deadline for the whole line would fail here.
  for (int second = 1; second <= 4; ++second) {
    platform().arriveAt(platform().elapsedMs + second * 9000, "A");
  }
  platform().arriveAt(platform().elapsedMs + 5 * 9000, "\r");
  EXPECT_EQ(get(80), "AAAA");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ReceiveTest, GetWithSizeBelowOneReadsAndWritesNothing) {
  for (const int32_t size : {0, -1, INT32_MIN}) {
    platform().arriveNow("A\r");
    EXPECT_EQ(get(size), "<untouched>");
    EXPECT_EQ(platform().readRequests, 0);
    platform().input.clear();
  }
}

// What one input must lead to; the boxes are compared in the order they were shown.
struct NumberCase {
  const char *name;
  std::string input;
  double value;
  int32_t status;
  Boxes boxes;
};

TEST_F(ReceiveTest, GetNumReadsANumberFromTheStartOfALine) {
  // The status follows the conversion, not the wait: "42" and then silence shows the time-out box
  // and still ends with 1. No reply at all shows two boxes, the time-out first and then the failed
  // conversion of an empty text.
  const NumberCase cases[] = {
      {"skips CR LF before it", "\r\n12.5\r\n", 12.5, 1, {}},
      {"ignores what follows", " 7.5 V\r", 7.5, 1, {}},
      {"exponent", "+1.23456789E+00\r\n", 1.23456789, 1, {}},
      {"negative", "-42\r", -42.0, 1, {}},
      {"silence after digits", "42", 42.0, 1, {kTimedOut}},
      {"not a number",
       "abc\r",
       0.0,
       0,
       {box("Problem converting string to number", "abc")}},
      {"no reply",
       "",
       0.0,
       0,
       {kTimedOut, box("Problem converting string to number", "")}},
      {"only white space",
       "   \r",
       0.0,
       0,
       {box("Problem converting string to number", "   ")}},
      {"19 of 25 digits",
       "1234567890123456789012345\r",
       1234567890123456789.0,
       1,
       {}},
  };
  for (const NumberCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().arriveNow(c.input);
    // Starts at -1 so that a 0.0 stored on failure differs from a value never written.
    double value = -1.0;
    SerGetNum(&value);
    EXPECT_EQ(value, c.value);
    // The comparison above takes -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(value) && c.value == 0.0) << "-0.0";
    EXPECT_EQ(SerOK(), c.status);
    EXPECT_EQ(boxes(), c.boxes);
  }
}

TEST_F(ReceiveTest, GetNumLeavesTheLineEndAndTheRestInTheInput) {
  platform().arriveNow("\r\n12.5\r\n");
  double value = 0.0;
  SerGetNum(&value);
  int32_t count = 0;
  // The CR ended the number's line and was consumed; the LF after it is still waiting.
  EXPECT_EQ(getChar(count), '\n');
  EXPECT_EQ(count, 1);

  platform().arriveNow("1234567890123456789012345\r");
  SerGetNum(&value);
  // Of the 25 digits 19 made the number, the twentieth, a 0, was consumed at the limit, and the
  // last five remain.
  EXPECT_EQ(get(80), "12345");
}

} // namespace
