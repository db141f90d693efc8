#include <climits>
#include <optional>

#include "tests/unit/link/link_test.h"

namespace {

using Writes = std::vector<std::string>;

// The largest command line that goes to the device in one request, its CR
// LF included.
constexpr std::size_t kSingleRequest = 4096;

TEST_F(LinkTest, PutSendsTheTextUnchangedThenCrLfInOneRequest) {
  struct Case {
    const char *name;
    std::optional<std::string> text;
    Writes requests;
  };
  const Case cases[] = {
      {"plain text", "*IDN?", {"*IDN?\r\n"}},
      {"empty text", "", {"\r\n"}},
      {"null text", std::nullopt, {"\r\n"}},
      {"text already ending in CR LF", "MEAS\r\n", {"MEAS\r\n\r\n"}},
      {"control and high bytes", "\x01\x7F\x80\xFF", {"\x01\x7F\x80\xFF\r\n"}},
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

TEST_F(LinkTest, OnlyALongLineGoesAsTheTextAndThenTheLineEnd) {
  for (const std::size_t length :
       {kSingleRequest - 3, kSingleRequest - 2, kSingleRequest - 1,
        kSingleRequest, std::size_t{100'000}}) {
    SCOPED_TRACE(length);
    SetUp();
    openPort();
    std::string text(length, 'A');
    text.back() = 'Z';
    SerPut(text.c_str());
    const Writes expected = length + 2 <= kSingleRequest ? Writes{text + "\r\n"}
                                                         : Writes{text, "\r\n"};
    EXPECT_EQ(platform().writes, expected);
    EXPECT_EQ(SerOK(), 1);
  }
}

// Whatever of a line has not gone out whole, nothing more of it is sent:
// least of all the line end, which would make its start a command of its
// own.
TEST_F(LinkTest, AFailedWriteSendsNothingMoreOfTheLine) {
  const std::string longText(5000, 'L');
  struct Case {
    const char *name;
    std::string text;
    std::set<int> failing;
    Writes requests;
  };
  const Case cases[] = {
      {"short line fails", "V?", {1}, {}},
      {"long text fails", longText, {1}, {}},
      {"long line's end fails", longText, {2}, {longText}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openPort();
    platform().failingWrites = c.failing;
    SerPut(c.text.c_str());
    EXPECT_EQ(platform().writes, c.requests);
    EXPECT_EQ(platform().writeCalls, *c.failing.begin());
    EXPECT_EQ(platform().calls, fake::Calls{"abandon 100"});
    EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
    EXPECT_EQ(SerOK(), 0);
  }
}

// A device that stops taking bytes mid-command (DSR off while the instrument
// is busy), and perhaps takes them again just after the wait ran out: the
// instrument gets the start of the command and never its line end, and the
// next command goes out whole.
TEST_F(LinkTest, ALineCutByADeviceThatStopsNeverGetsItsLineEnd) {
  const std::string longText = std::string(6000, 'S') + "10.5";
  struct Case {
    const char *name;
    std::string text;
    std::int64_t heldMs; // after each piece the device takes
  };
  const Case cases[] = {
      {"short line, never resumes", "SOUR:VOLT 10.5", INT64_MAX / 4},
      {"short line, resumes after the wait", "SOUR:VOLT 10.5", 10'500},
      {"long line, resumes after the wait", longText, 10'500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openPort();
    platform().largestWrite = 11;
    platform().outputHeldAfterEachWriteMs = c.heldMs;
    SerPut(c.text.c_str());
    EXPECT_EQ(platform().writes, Writes{c.text.substr(0, 11)});
    EXPECT_EQ(platform().calls, fake::Calls{"abandon 100"});
    EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});

    platform().writes.clear();
    platform().largestWrite = SIZE_MAX;
    platform().outputHeldAfterEachWriteMs = 0;
    platform().outputHeldUntilMs = 0;
    SerPut("*OPC?");
    EXPECT_EQ(platform().writes, Writes{"*OPC?\r\n"});
    EXPECT_EQ(SerOK(), 1);
  }
}

TEST_F(LinkTest, PutAfterAFailureSetsTheStatusBackToOne) {
  openPort();
  platform().failingWrites = {1};
  SerPut("A");
  ASSERT_EQ(SerOK(), 0);
  SerPut("B");
  EXPECT_EQ(SerOK(), 1);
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
  const std::int64_t waitedMs = boxes().front().shownAtMs - startMs;
  EXPECT_GT(waitedMs, 9000);
  EXPECT_LE(waitedMs, 10000);
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(LinkTest, PutWaitsForADeviceThatTakesOutputWithinTheWait) {
  openPort();
  platform().outputHeldUntilMs = platform().nowMs + 3000;
  SerPut("*IDN?");
  EXPECT_EQ(platform().writes, Writes{"*IDN?\r\n"});
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// However long the whole text takes, only a device that takes nothing for
// the whole wait fails.
TEST_F(LinkTest, PutKeepsWaitingWhileASlowDeviceTakesBytes) {
  openPort();
  platform().largestWrite = 1;
  platform().outputHeldAfterEachWriteMs = 4000;
  const std::int64_t startMs = platform().elapsedMs;
  SerPut("ABCDEF");
  EXPECT_EQ(platform().writes,
            (Writes{"A", "B", "C", "D", "E", "F", "\r", "\n"}));
  EXPECT_TRUE(platform().calls.empty());
  EXPECT_GT(platform().elapsedMs - startMs, 20000);
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

} // namespace

namespace {

// The mode's line end follows each command, under the same rules as CR LF:
// after the whole text, in one request with it where it fits.
TEST_F(LinkTest, PutEndsEachCommandWithTheModesLineEnd) {
  const std::string longText(kSingleRequest, 'L');
  struct Case {
    const char *mode;
    std::string text;
    Writes requests;
  };
  const Case cases[] = {
      {"x eol=lf", "*IDN?", {"*IDN?\n"}},
      {"x eol=cr", "*IDN?", {"*IDN?\r"}},
      {"x eol=crlf", "*IDN?", {"*IDN?\r\n"}},
      {"x eol=none", "*IDN?", {"*IDN?"}},
      {"x eol=none", "", {}},
      {"x eol=lf", "", {"\n"}},
      {"x eol=lf", longText.substr(1), {longText.substr(1) + "\n"}},
      {"x eol=lf", longText, {longText, "\n"}},
      {"x eol=none", longText, {longText}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.text.substr(0, 8));
    SetUp();
    openPort(c.mode);
    SerPut(c.text.c_str());
    EXPECT_EQ(platform().writes, c.requests);
    EXPECT_EQ(SerOK(), 1);
    EXPECT_TRUE(boxes().empty());
  }
}

// A failed line end is a failed command whatever it is.
TEST_F(LinkTest, AFailedLineEndOfTheModesFailsTheCommand) {
  openPort("x eol=cr");
  const std::string longText(kSingleRequest, 'L');
  platform().failingWrites = {2};
  SerPut(longText.c_str());
  EXPECT_EQ(platform().writes, Writes{longText});
  EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
  EXPECT_EQ(SerOK(), 0);
}

} // namespace
