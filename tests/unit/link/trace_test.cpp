/*
 * Drives the library's calls over the fake platform and compares the trace they leave, either in
 * the fake's files or on its standard error. The fixture names a trace file before the first call,
 * because the library reads that setting once and keeps it until it is unloaded. Tests with
 * several cases run the fixture's SetUp again for each, so that library and fake start afresh.
 * Beyond the text of the lines, the tests cover when a new file begins, and that a trace which
 * fails is given up without changing what the calls do.
 */
#include <functional>
#include <sstream>

#include "platform/process.h"
#include "tests/unit/link/link_test.h"

namespace {

using Lines = std::vector<std::string>;
using vovidi::trace::escaped;

// The key of the trace in the fake's table of files; a full file moves to this name with .1 added.
constexpr char kFile[] = "trace.log";
// The fake's calendar clock at the start of every test, as its local time.
constexpr char kStart[] = "2023-11-14 22:13:20.000 pid=4711 ";

class TraceTest : public LinkTest {
protected:
  // The base resets the fake, and the trace variable with it, so the name has to be set after that
  // call and before a test's first call into the library.
  void SetUp() override {
    LinkTest::SetUp();
    platform().traceVariable = kFile;
  }

  Lines linesOf(const std::string &contents) {
    Lines lines;
    std::istringstream stream(contents);
    std::string line;
    while (std::getline(stream, line)) {
      lines.push_back(line);
    }
    // getline returns an unfinished last line just like a finished one, so a missing line end has
    // to be looked for in the contents themselves.
    EXPECT_TRUE(contents.empty() || contents.back() == '\n') << "a cut line";
    return lines;
  }
  Lines traceLines() { return linesOf(platform().files[kFile]); }

  // The lines without the date, time and process, which every one of them
  // must start with while the clock stands still.
  Lines traceBodies() {
    Lines bodies;
    for (const std::string &line : traceLines()) {
      // sizeof counts the terminating null as well, hence the 1 taken off: the prefix is 33
      // characters long. A failed check here does not stop the loop, so the bodies are still
      // compared afterwards.
      EXPECT_EQ(line.substr(0, sizeof kStart - 1), kStart) << line;
      bodies.push_back(line.substr(sizeof kStart - 1));
    }
    return bodies;
  }
};

// What each call gives to its line: arguments, then after "->" what it gave
// back and the bytes of the wire, then its boxes.
TEST_F(TraceTest, EachCallWritesOneLineOfWhatItWasGivenAndGaveBack) {
  struct Case {
    const char *name;
    std::function<void(fake::Platform &)> calls;
    Lines lines;
  };
  // 27 characters, of which SerGetNum stores 19. The other 8 and the carriage return after them
  // make the 9 bytes its line reports as dropped.
  const std::string tooLong = "+1.00000000000000000000E+00";
  const Case cases[] = {
      {"a refused open, with the reason",
       [](fake::Platform &p) {
         // The refusal's wording reaches the trace as the reason alone; the two boxes keep their
         // fixed texts, with the port's name as caption.
         p.serialRefusal = "in use by another program";
         SerOpen("COM9", "x");
       },
       {"SerOpen port=\"COM9\" mode=\"x\" -> reason=\"in use by another "
        "program\" box=\"Can't open comm port\" caption=\"COM9\" box=\"Bad "
        "parameters for port\" caption=\"COM9\" status=0 took=0.000ms"}},
      {"a simulated instrument refused, with the reason",
       [](fake::Platform &) { SerOpen("sim:meter.yaml", "x"); },
       {"SerOpen port=\"sim:meter.yaml\" mode=\"x\" -> reason=\"meter.yaml:3: "
        "devices: no device\" box=\"Can't open comm port\" "
        "caption=\"sim:meter.yaml\" box=\"Bad parameters for port\" "
        "caption=\"sim:meter.yaml\" status=0 took=0.000ms"}},
      {"settings the port did not take, named with what it keeps",
       [](fake::Platform &p) {
         p.settingsRefused = true;
         // What the port is said to have kept goes into the reason: default settings read as 8N1
         // there. The port itself did open, so only the box about bad parameters is expected.
         p.lineRefusal.kept = vovidi::platform::LineSettings{};
         SerOpen("COM1", "frame=7E1");
       },
       {"SerOpen port=\"COM1\" mode=\"frame=7E1\" -> reason=\"frame 7E1 not "
        "taken: the port keeps 8N1\" box=\"Bad parameters for port\" "
        "caption=\"COM1\" status=0 took=0.000ms"}},
      {"a network port that does not connect, with the reason",
       [](fake::Platform &) { SerOpen("socket://127.0.0.1:5000", "x"); },
       {"SerOpen port=\"socket://127.0.0.1:5000\" mode=\"x\" -> "
        "reason=\"connection refused\" box=\"Can't "
        "open comm port\" caption=\"socket://127.0.0.1:5000\" box=\"Bad "
        "parameters for port\" caption=\"socket://127.0.0.1:5000\" status=0 "
        "took=0.000ms"}},
      {"an open and a close, null strings as null",
       [](fake::Platform &) {
         // A null argument shows as a bare null without quotes, which keeps it apart from an empty
         // string.
         SerOpen("COM1", nullptr);
         SerClose();
       },
       {"SerOpen port=\"COM1\" mode=null status=1 took=0.000ms",
        "SerClose status=1 took=0.000ms"}},
      {"a query with its line end as it went to the wire",
       [](fake::Platform &p) {
         SerOpen("COM1", "x");
         // The argument shows the 5 characters given, while sent counts the 7 bytes that went out
         // with the added CR and LF.
         SerPut("*IDN?");
         p.arriveNow("ACME,\"DMM\"\r\n");
         char reply[80];
         // The line ends at the CR, so the LF behind it stays unread and is not in this call's
         // trace.
         SerGet(reply, sizeof reply);
       },
       {"SerOpen port=\"COM1\" mode=\"x\" status=1 took=0.000ms",
        "SerPut text=\"*IDN?\" -> sent=7 \"*IDN?\\r\\n\" status=1 took=0.000ms",
        "SerGet size=80 -> line=10 \"ACME,\\\"DMM\\\"\" end=\"\\r\" status=1 "
        "took=0.000ms"}},
      {"a write with no port open",
       [](fake::Platform &) { SerPut("*RST"); },
       {"SerPut text=\"*RST\" -> sent=0 \"\" box=\"Problem writing to serial "
        "port\" caption=\"\" status=0 took=0.000ms"}},
      {"bytes skipped before a line, a cut line and its rest",
       [](fake::Platform &p) {
         SerOpen("COM1", "x");
         // The literal is split because a hex escape takes in all the hex digits that follow it:
         // joined up, ABCDEF would become part of \xFF.
         p.arriveNow("\n\xFF"
                     "ABCDEF\n\r");
         char piece[4], rest[64];
         // A size of 4 leaves room for 3 characters and the terminating null, so the line is cut
         // after ABC and the next call carries on at DEF.
         SerGet(piece, sizeof piece);
         SerGet(rest, sizeof rest);
       },
       {"SerOpen port=\"COM1\" mode=\"x\" status=1 took=0.000ms",
        "SerGet size=4 -> skipped=2 \"\\n\\xff\" line=3 \"ABC\" end=cut "
        "status=1 took=0.000ms",
        "SerGet size=64 -> line=3 \"DEF\" end=\"\\n\" status=1 took=0.000ms"}},
      {"a time-out, its box and its wait",
       [](fake::Platform &p) {
         SerOpen("COM1", "x");
         // A line end before the line has any text is skipped and does not make an empty line, so
         // the call goes on waiting until it times out. The 10000 ms pass on the fake's clock.
         p.arriveNow("\r");
         char reply[80];
         SerGet(reply, sizeof reply);
       },
       {"SerOpen port=\"COM1\" mode=\"x\" status=1 took=0.000ms",
        "SerGet size=80 -> skipped=1 \"\\r\" line=0 \"\" end=timeout "
        "box=\"Timed out waiting for serial input\" caption=\"\" status=0 "
        "took=10000.000ms"}},
      {"a number, and a reply too long to be one",
       [&](fake::Platform &p) {
         SerOpen("COM1", "x");
         // The LF left behind by the first reply shows up as the one byte the second SerGetNum
         // skips.
         p.arriveNow("+1.5E+00\r\n" + tooLong + "\r\n");
         // Starting from -1 shows that the failed conversion is traced as 0 and not as what the
         // variable held before.
         double value = -1;
         SerGetNum(&value);
         SerGetNum(&value);
       },
       {"SerOpen port=\"COM1\" mode=\"x\" status=1 took=0.000ms",
        "SerGetNum -> line=8 \"+1.5E+00\" end=\"\\r\" value=1.5 status=1 "
        "took=0.000ms",
        "SerGetNum -> skipped=1 \"\\n\" line=19 \"" + tooLong.substr(0, 19) +
            "\" end=cut dropped=9 \"" + tooLong.substr(19) +
            "\\r\" value=0 box=\"Problem converting string to number\" "
            "caption=\"" +
            tooLong.substr(0, 19) + "\" status=0 took=0.000ms"}},
      {"a byte, and a wait for one that never comes",
       [](fake::Platform &p) {
         SerOpen("COM1", "x");
         p.arriveNow("\x06");
         char ch = 0;
         int32_t count = 0;
         SerGetChar(&ch, &count);
         // Nothing is left to read, so this call times out, and its line has a count of 0 and no
         // ch field at all.
         SerGetChar(&ch, &count);
       },
       {"SerOpen port=\"COM1\" mode=\"x\" status=1 took=0.000ms",
        "SerGetChar -> ch=\"\\x06\" count=1 status=1 took=0.000ms",
        "SerGetChar -> count=0 box=\"Timed out waiting for serial input\" "
        "caption=\"\" status=0 took=10000.000ms"}},
      {"null result pointers and a size below one",
       [](fake::Platform &) {
         char buffer[4];
         // Null pointers are shown on the side of the arguments. These calls give nothing back, so
         // their lines have no arrow, and they show no box.
         SerGetNum(nullptr);
         SerGetChar(nullptr, nullptr);
         SerGet(nullptr, 80);
         SerGet(buffer, 0);
       },
       {"SerGetNum value=null status=0 took=0.000ms",
        "SerGetChar ch=null count=null status=0 took=0.000ms",
        "SerGet buffer=null size=80 status=0 took=0.000ms",
        "SerGet size=0 status=0 took=0.000ms"}},
      {"the host's own boxes",
       [](fake::Platform &) {
         SerMessage("Calibrate now", "Lab 3");
         // The null caption is traced as null among the arguments, but the box that was shown has
         // an empty one.
         SerCrash("Lamp failed", nullptr);
       },
       {"SerMessage text=\"Calibrate now\" caption=\"Lab 3\" "
        "box=\"Calibrate now\" caption=\"Lab 3\" status=0 took=0.000ms",
        "SerCrash text=\"Lamp failed\" caption=null box=\"Lamp failed\" "
        "caption=\"\" status=0 took=0.000ms"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once for the whole test; this further run gives the case a closed
    // port, an empty trace and a clock back at kStart.
    SetUp();
    c.calls(platform());
    EXPECT_EQ(traceBodies(), c.lines);
  }
}

// Whatever a line held back, the trace shows every byte that came, once,
// in order: skipped, stored, ending a line or dropped.
TEST_F(TraceTest, EveryByteThatCameIsInTheTraceOnceInOrder) {
  SerOpen("COM1", "x");
  // Chosen so that the calls below split it in different ways. SerGetNum, for one, skips the LF,
  // stores 19 of the 23 digits and drops 0123 with its CR; the small buffer then takes xy, and
  // SerGetChar the z.
  const std::string stream = "\x01\xFE"
                             "abc\r\n12345678901234567890123\r\nxyz\n\rtail";
  platform().arriveNow(stream);
  char small[3], large[80], ch = 0;
  int32_t count = 0;
  double value = 0;
  SerGet(large, sizeof large);
  SerGetNum(&value);
  SerGet(small, sizeof small);
  SerGetChar(&ch, &count);
  SerGet(large, sizeof large);
  SerGet(large, sizeof large);

  std::string seen;
  for (const std::string &line : traceLines()) {
    // The names stand in the order the fields have within a line, so the pieces join up in the
    // order the bytes came. The quote after end= and ch= passes over end=cut, end=timeout and
    // null, which stand for no byte.
    for (const char *field :
         {" skipped=", " line=", " end=\"", " dropped=", " ch=\""}) {
      const std::size_t at = line.find(field);
      if (at == std::string::npos) {
        continue;
      }
      // Searching on from the field's name steps over the byte count that stands before the quoted
      // text.
      const std::size_t open = line.find('"', at);
      std::size_t close = open + 1;
      while (line[close] != '"') {
        // A backslash is passed together with the character after it, so an escaped quote does not
        // end the text.
        close += line[close] == '\\' ? 2 : 1;
      }
      seen += line.substr(open + 1, close - open - 1);
    }
  }
  // This works because bytes are escaped one by one: the escaped pieces put together equal the
  // escaped whole.
  EXPECT_EQ(seen, escaped(stream));
}

TEST_F(TraceTest, AReplyOfAnyLengthStaysOneLine) {
  SerOpen("COM1", "x");
  std::string reply;
  for (int i = 0; i < 300'000; ++i) {
    // '\n' - 9 is the byte 0x01, a control byte that ends no line but takes four characters once
    // escaped. It comes at every seventh place, so the 300'000 bytes fill 428'571 characters of
    // the trace.
    reply += static_cast<char>(i % 7 == 3 ? '\n' - 9 : 'A' + i % 26);
  }
  platform().arriveNow(reply + "\r");
  // The extra byte is for the terminating null; without it the reply would be cut one short and
  // its CR not reached.
  std::vector<char> buffer(reply.size() + 1);
  SerGet(buffer.data(), static_cast<int32_t>(buffer.size()));
  const Lines lines = traceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            std::string(kStart) + "SerGet size=300001 -> line=300000 \"" +
                escaped(reply) + "\" end=\"\\r\" status=1 took=0.000ms");
}

TEST_F(TraceTest, LinesAreAppendedAfterWhatTheFileHeld) {
  platform().files[kFile] = "an earlier run\n";
  SerOpen("COM1", "x");
  SerClose();
  const Lines lines = traceLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "an earlier run");
}

TEST_F(TraceTest, StampsTheStartOfEachCallAndHowLongItTook) {
  // The calendar clock and the one that measures waits are separate in the fake, so both are moved
  // on by hand.
  platform().nowMs += 1'234;
  platform().elapsedMs += 1'234;
  SerOpen("COM1", "x");
  platform().arriveAt(platform().elapsedMs + 2'500, "X");
  char ch = 0;
  int32_t count = 0;
  SerGetChar(&ch, &count);
  const Lines lines = traceLines();
  ASSERT_EQ(lines.size(), 2u);
  // The stamp is 1.234 s after kStart, when the call began, although the byte came 2.5 s later.
  EXPECT_EQ(lines[1], "2023-11-14 22:13:21.234 pid=4711 SerGetChar -> ch=\"X\" "
                      "count=1 status=1 took=2500.000ms");
}

TEST_F(TraceTest, DashAndStderrMeanStandardError) {
  for (const char *name : {"-", "stderr"}) {
    // Also clears the standard error of the name before, so one line is expected each time.
    SetUp();
    platform().traceVariable = name;
    SerClose();
    EXPECT_EQ(linesOf(platform().standardError).size(), 1u) << name;
    EXPECT_TRUE(platform().files.empty()) << name;
  }
}

// Off, the trace asks the system nothing at all: the variable is read once,
// at the first call, and not again.
TEST_F(TraceTest, UnsetOrEmptyItAsksTheSystemForNothing) {
  for (const std::optional<std::string> &variable :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SetUp();
    // Has to follow SetUp, which names a file, and come before SerOpen, the first call to read the
    // variable.
    platform().traceVariable = variable;
    SerOpen("COM1", "x");
    SerPut("*IDN?");
    platform().arriveNow("A\r\n");
    char line[8];
    SerGet(line, sizeof line);
    SerCrash("Lamp failed", "");
    EXPECT_EQ(platform().traceVariableReads, 1);
    EXPECT_EQ(platform().traceSystemRequests, 0);
    EXPECT_TRUE(platform().files.empty());
    EXPECT_TRUE(platform().standardError.empty());
  }
}

TEST_F(TraceTest, TheVariableCountsAtTheFirstCallUntilTheLibraryIsUnloaded) {
  platform().traceVariable.reset();
  SerClose();
  platform().traceVariable = kFile;
  SerClose();
  EXPECT_TRUE(platform().files.empty()) << "set after the first call";

  // Unloading makes the library forget that it has read the variable, so the next call finds the
  // name set above. Only that call is traced, hence the single line.
  vovidi::releasePortAtUnload();
  SerClose();
  EXPECT_EQ(traceLines().size(), 1u) << "a fresh load reads it again";
  vovidi::releasePortAtUnload();
  EXPECT_EQ(platform().openTraceFiles, 0) << "unloading closes the file";
}

// The same calls, traced into a file that fails and untraced, do the same.
struct Outcome {
  Boxes boxes;
  std::vector<int32_t> statuses;
  std::string line;
  // Lets EXPECT_EQ compare a traced run with the untraced one as a whole.
  bool operator==(const Outcome &o) const {
    return boxes == o.boxes && statuses == o.statuses && line == o.line;
  }
};

// Makes the same calls whatever the trace does, and notes the status after each one, so that a
// single changed call shows up in the Outcome. The LF after +2.5 is left for SerGet, which skips
// it and reads OK.
Outcome runExchange() {
  std::vector<int32_t> statuses;
  SerOpen("COM8", "x");
  statuses.push_back(SerOK());
  SerOpen("COM1", "x");
  statuses.push_back(SerOK());
  SerPut("MEAS?");
  statuses.push_back(SerOK());
  fake::platform().arriveNow("+2.5\r\nOK\r\n");
  double value = 0;
  SerGetNum(&value);
  statuses.push_back(SerOK());
  char line[16];
  SerGet(line, sizeof line);
  statuses.push_back(SerOK());
  return Outcome{fake::platform().boxes, statuses, line};
}

TEST_F(TraceTest, AFileThatFailsIsGivenUpOnceAndChangesNoCall) {
  // The run to compare with must have no trace, so the name from SetUp is removed before the first
  // call.
  platform().traceVariable.reset();
  const Outcome untraced = runExchange();
  struct Case {
    const char *name;
    std::function<void(fake::Platform &)> fault;
    std::size_t linesWritten;
    std::string report;
  };
  const Case cases[] = {
      {"cannot be opened",
       [](fake::Platform &p) { p.unopenableFiles.insert(kFile); }, 0,
       "VOVIDI01 trace: cannot open trace.log: Permission denied; the trace "
       "is given up"},
      {"cannot be written after two lines",
       [](fake::Platform &p) { p.traceWritesFailFrom = 3; }, 2,
       "VOVIDI01 trace: cannot write trace.log: No space left on device; the "
       "trace is given up"},
      {"cannot be renamed once full",
       [](fake::Platform &p) {
         // With a bound of 1 byte the first line still goes into the empty file, as a line too
         // long for the bound may stand alone. The second line then needs the rename, which fails,
         // so one line remains.
         p.traceMaxVariable = "1";
         p.unrenamableFiles.insert(kFile);
       },
       1,
       "VOVIDI01 trace: cannot rename trace.log to trace.log.1: Permission "
       "denied; the trace is given up"},
      {"standard error that is not there",
       [](fake::Platform &p) {
         p.traceVariable = "-";
         p.hasStandardError = false;
       },
       0,
       "VOVIDI01 trace: cannot open -: the program has no standard error; "
       "the trace is given up"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The fault is put in after SetUp, which would wipe it, and before the first call, which opens
    // the trace.
    c.fault(platform());
    EXPECT_EQ(runExchange(), untraced);
    EXPECT_EQ(traceLines().size(), c.linesWritten);
    // One report for the whole exchange, though more calls follow the one that failed.
    EXPECT_EQ(platform().traceProblems, Lines{c.report});
    EXPECT_EQ(platform().openTraceFiles, 0);
    // The count is taken after the trace was given up; a further call must leave it unchanged.
    const int requests = platform().traceSystemRequests;
    SerClose();
    EXPECT_EQ(platform().traceSystemRequests, requests) << "tried again";
  }
}

// Past the bound the file becomes NAME.1, in place of an older one, and
// the line begins a new file; 16 MiB where VOVIDI01_TRACE_MAX sets none.
TEST_F(TraceTest, TheBoundOfTheVariableOrOf16MiBBeginsANewFile) {
  // A close with no port open, including its box and line end. The length of this text is what the
  // sizes below are worked out from.
  const std::string line =
      std::string(kStart) +
      "SerClose box=\"Problem closing serial port\" caption=\"\" status=0 "
      "took=0.000ms\n";
  struct Case {
    std::optional<std::string> variable;
    std::uint64_t bound;
    Lines problems;
  };
  const Case cases[] = {
      {std::nullopt, 16 * 1024 * 1024, {}},
      {"", 16 * 1024 * 1024, {}},
      {"300", 300, {}},
      {"16M",
       16 * 1024 * 1024,
       {"VOVIDI01 trace: VOVIDI01_TRACE_MAX=\"16M\" is not a whole number of "
        "bytes above 0; the trace keeps to 16777216 bytes a file"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.variable.value_or("unset"));
    for (const bool fits : {true, false}) {
      SetUp();
      platform().traceMaxVariable = c.variable;
      // Fills the file so that the line ends exactly on the bound, or one byte past it. The line
      // is 109 bytes long, so with a bound of 300 the file starts with 191 bytes, which fits, or
      // 192, which makes 301.
      const std::string before(c.bound - line.size() + (fits ? 0 : 1), 'x');
      platform().files[kFile] = before;
      platform().files[std::string(kFile) + ".1"] = "an older file";
      SerClose();
      EXPECT_EQ(platform().files[kFile], fits ? before + line : line) << fits;
      // When the line does not fit, the full file takes the place of the older one, whose contents
      // are gone.
      EXPECT_EQ(platform().files[std::string(kFile) + ".1"],
                fits ? "an older file" : before)
          << fits;
      EXPECT_EQ(platform().traceProblems, c.problems);
    }
  }
}

// Standard error is no file: nothing is renamed, whatever the bound.
TEST_F(TraceTest, StandardErrorHasNoBound) {
  platform().traceVariable = "-";
  // On a file, this bound would call for a rename at the second line, so two calls are enough to
  // show that none is tried.
  platform().traceMaxVariable = "1";
  SerClose();
  SerClose();
  EXPECT_EQ(linesOf(platform().standardError).size(), 2u);
  EXPECT_TRUE(platform().traceProblems.empty());
}

} // namespace
