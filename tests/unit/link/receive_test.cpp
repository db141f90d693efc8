/*
 * Checks how SerGetChar, SerGet and SerGetNum take bytes from an open port, against a fake
 * platform that delivers scripted input. A test queues bytes with arriveNow or arriveAt, makes the
 * calls, then compares the result, the bytes still unread, the boxes shown and SerOK(). Several
 * tests turn on a line cut by a small buffer: the library has by then taken one byte more than it
 * returned, and the next call has to begin with that byte.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/unit/link/link_test.h"

namespace {

const fake::Box kTimedOut = box("Timed out waiting for serial input");

class ReceiveTest : public LinkTest {
protected:
  // Tests also call this half-way to start over with a fresh library and fake. The base SetUp()
  // leaves the port closed, so it has to be opened again here.
  void SetUp() override {
    LinkTest::SetUp();
    openPort();
  }

  char getChar(int32_t &count, char initial = '?') {
    char ch = initial;
    SerGetChar(&ch, &count);
    return ch;
  }
};

TEST_F(ReceiveTest, GetCharYieldsAByteThatArrivesAndLeavesTheStatus) {
  for (const int32_t status : {0, 1}) {
    // Starting from 0 as well as 1 shows that a successful read does not set the status, where
    // SerPut would turn 0 into 1.
    vovidi::serInstrument.status = status;
    // The default wait ends on a whole calendar second and lasts more than 9 and up to 10 seconds,
    // so a byte after 9000 ms is still in time.
    platform().arriveAt(platform().elapsedMs + 9000, "Q");
    int32_t count = -1;
    EXPECT_EQ(getChar(count), 'Q');
    EXPECT_EQ(count, 1);
    EXPECT_EQ(SerOK(), status);
    EXPECT_TRUE(boxes().empty());
  }
}

TEST_F(ReceiveTest, GetReadsOneLineByTheLineRules) {
  struct Case {
    const char *name;
    std::string input;
    int32_t size;
    std::string line;
    std::string left; // what the next reads find
  };
  // The size counts the closing NUL, yet that many bytes may be taken from the input: with size 4,
  // "ABCDEF\r" gives "ABC" and leaves "EF\r", the D being kept for the next call. A space is not
  // skipped before a line, so " AB" keeps its own.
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
      {"stops at the limit", "ABCDEF\r", 4, "ABC", "EF\r"},
      {"size 1 takes the line's first byte", "\r\nXY\r", 1, "", "Y\r"},
      {"size 2", "XY\r", 2, "X", "\r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().arriveNow(c.input);
    // Taking one character more than expected lets a line that runs on show up as a mismatch.
    EXPECT_EQ(get(c.size).substr(0, c.line.size() + 1), c.line.c_str());
    EXPECT_EQ(platform().bytesLeft(), c.left);
    EXPECT_TRUE(boxes().empty());
  }
}

// A line longer than the buffer goes on in the next call where this one
// stopped: no byte is dropped at a cut, and none of the rest is skipped as
// bytes before a line are, control and high bytes included.
TEST_F(ReceiveTest, ALineReadInPiecesOfAnySizeGivesBackEveryByte) {
  for (const std::string &line :
       {std::string("ABCDEF"), std::string("A\x01\xFF\x02"
                                           "BC\x80\x1F"
                                           "D")}) {
    for (std::size_t piece = 1; piece <= line.size(); ++piece) {
      SCOPED_TRACE("piece of " + std::to_string(piece));
      SetUp();
      platform().arriveNow("\r\n" + line + "\r\nNEXT\r");
      std::string received;
      for (std::size_t read = 0; read < line.size(); read += piece) {
        // One more than the piece leaves room for the NUL. With "ABCDEF" and pieces of 4, the two
        // reads give "ABCD" and "EF".
        received += get(static_cast<int32_t>(piece + 1));
      }
      EXPECT_EQ(received, line);
      EXPECT_EQ(get(), "NEXT") << "the line's end ends it";
      EXPECT_TRUE(boxes().empty());
    }
  }
}

TEST_F(ReceiveTest, EveryReceiveCallGoesOnWithACutLine) {
  platform().arriveNow("ABCD\x01"
                       "E\rF\r");
  EXPECT_EQ(get(4), "ABC");
  // get(4) has already taken the D, so the SerGetChar below must return it without asking the
  // platform again.
  const int requestsAtCut = platform().readRequests;
  int32_t count = 0;
  EXPECT_EQ(getChar(count), 'D');
  EXPECT_EQ(count, 1);
  EXPECT_EQ(platform().readRequests, requestsAtCut) << "the byte was kept";
  EXPECT_EQ(get(), "\x01"
                   "E");
  EXPECT_EQ(get(), "F");

  SetUp();
  platform().arriveNow("ABC12.5\r");
  EXPECT_EQ(get(4), "ABC");
  double value = 0.0;
  SerGetNum(&value);
  // The 1 was taken along with "ABC"; had it been lost, the value would be 2.5.
  EXPECT_EQ(value, 12.5);
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// Whoever reads a cut line's end ends it: what follows is a new line again,
// with its leading bytes skipped.
TEST_F(ReceiveTest, ACutLineEndsWithItsLineEndWhoeverReadsIt) {
  platform().arriveNow("ABCD\r\x01Z\r");
  EXPECT_EQ(get(4), "ABC");
  int32_t count = 0;
  EXPECT_EQ(getChar(count), 'D');
  EXPECT_EQ(getChar(count), '\r');
  EXPECT_EQ(get(), "Z");
}

// What was kept belongs to the port it came from.
TEST_F(ReceiveTest, CloseAndOpenForgetACutLine) {
  const std::pair<const char *, void (*)()> cases[] = {
      {"close, then open",
       [] {
         SerClose();
         SerOpen("COM1", "x");
       }},
      {"open over the open port", [] { SerOpen("COM1", "x"); }},
  };
  for (const auto &[name, reopen] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    platform().arriveNow("ABCDEF");
    EXPECT_EQ(get(4), "ABC");
    reopen();
    // Removes the E and F still waiting in the fake, so that just the kept D could spoil the next
    // line. The \x01 must be skipped, which shows that a new line has begun.
    platform().input.clear();
    platform().arriveNow("\x01XY\r");
    EXPECT_EQ(get(), "XY");
    EXPECT_TRUE(boxes().empty());
  }
}

TEST_F(ReceiveTest, GetKeepsWhatCameBeforeASilence) {
  vovidi::serInstrument.status = 1;
  platform().arriveNow("12");
  EXPECT_EQ(get(80), "12");
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  // The time-out sets the status to 0 although two bytes were returned.
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(ReceiveTest, GetWithSizeBelowOneReadsAndWritesNothing) {
  for (const int32_t size : {0, -1, INT32_MIN}) {
    platform().arriveNow("A\r");
    EXPECT_EQ(get(size), "<untouched>");
    EXPECT_EQ(platform().readRequests, 0);
    platform().input.clear();
  }
}

struct NumberCase {
  const char *name;
  std::string input;
  double value;
  int32_t status;
  Boxes boxes;
};

TEST_F(ReceiveTest, GetNumReadsANumberFromTheStartOfALine) {
  // At most 19 bytes of a line are converted, and a longer line is refused even if those bytes
  // would make a number: 20 digits give a box with the first 19. A time-out alone does not fail
  // the call, as "42" followed by silence still gives 42 and status 1.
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
      {"19 bytes and the line end",
       "1234567890123456789\r",
       1234567890123456789.0,
       1,
       {}},
      {"19 bytes and silence",
       "-0.0000000000000125",
       -0.0000000000000125,
       1,
       {kTimedOut}},
      {"an exponent cut off",
       "+1.23456789012345E-03\r\n",
       0.0,
       0,
       {box("Problem converting string to number", "+1.23456789012345E-")}},
      {"20 digits",
       "00000000000000000001\r",
       0.0,
       0,
       {box("Problem converting string to number", "0000000000000000000")}},
      {"a cut line that never ends",
       "12345678901234567890123",
       0.0,
       0,
       {kTimedOut,
        box("Problem converting string to number", "1234567890123456789")}},
  };
  for (const NumberCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().arriveNow(c.input);
    double value = -1.0;
    SerGetNum(&value);
    EXPECT_EQ(value, c.value);
    // -0.0 equals 0.0 in the comparison above, so the sign is checked on its own.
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
  EXPECT_EQ(getChar(count), '\n');
  EXPECT_EQ(count, 1);
}

// The rest of a reply too long to convert is dropped with it, so that each
// reading still answers its own query.
TEST_F(ReceiveTest, GetNumAfterAReplyTooLongReadsTheNextReply) {
  platform().arriveNow("1234567890123456789012345\r\n12345\r\n");
  double value = -1.0;
  SerGetNum(&value);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(SerOK(), 0);
  SerGetNum(&value);
  EXPECT_EQ(value, 12345.0);
  EXPECT_EQ(SerOK(), 1);
  // The first call dropped the 25 digits up to their CR; the second skipped the LF left there,
  // read 12345 and stopped at its CR.
  EXPECT_EQ(platform().bytesLeft(), "\n");
}

TEST_F(ReceiveTest, GetNumAfterEndlessNoiseReportsTheTimeOutAndNoNumber) {
  // An LF does not start a line, so these 3000 bytes, spread over about three default waits, leave
  // the conversion with an empty text.
  for (std::int64_t atMs = 0; atMs < 30'000; atMs += 10) {
    platform().arriveAt(platform().elapsedMs + atMs, "\n");
  }
  double value = -1.0;
  SerGetNum(&value);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(boxes(),
            (Boxes{kTimedOut, box("Problem converting string to number", "")}));
  EXPECT_EQ(SerOK(), 0);
}

// A null result pointer is never written through: the call takes nothing
// from the device and reports nothing.
TEST_F(ReceiveTest, ANullResultPointerMakesTheCallDoNothing) {
  const std::pair<const char *, void (*)()> cases[] = {
      {"SerGetChar without ch",
       [] {
         int32_t count = 7;
         SerGetChar(nullptr, &count);
         EXPECT_EQ(count, 7);
       }},
      {"SerGetChar without count",
       [] {
         char ch = '#';
         SerGetChar(&ch, nullptr);
         EXPECT_EQ(ch, '#');
       }},
      {"SerGet without buffer", [] { SerGet(nullptr, 80); }},
      {"SerGetNum without value", [] { SerGetNum(nullptr); }},
  };
  for (const auto &[name, call] : cases) {
    SCOPED_TRACE(name);
    SetUp();
    // Starts at 1 so that a failure reported by the call would show as 0.
    vovidi::serInstrument.status = 1;
    platform().arriveNow("5\r");
    call();
    EXPECT_EQ(platform().readRequests, 0);
    EXPECT_EQ(platform().bytesLeft(), "5\r");
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(SerOK(), 1);
  }
}

} // namespace
