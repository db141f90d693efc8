// The handle interface's line controls over the fake platform: DTR, RTS,
// a break, a line changed in place, and reading what arrives.
#include <string>
#include <vector>

#include "tests/unit/link/instrument_test.h"

namespace {

using LineControlTest = InstrumentTest;

// A line the handshake drives is refused before the port is asked; the
// others go to the port as asked.
TEST_F(LineControlTest, DtrAndRtsAreSetWhereTheHandshakeLeavesThem) {
  struct Case {
    const char *mode;
    const char *dtrRefusal; // null: taken
    const char *rtsRefusal;
  };
  const char *dtrTaken = "DTR belongs to the handshake (dsr): change the line "
                         "to handshake=none or handshake=cts to set it";
  const char *rtsTaken = "RTS belongs to the handshake (cts): change the line "
                         "to handshake=none or handshake=dsr to set it";
  const Case cases[] = {
      {"handshake=none", nullptr, nullptr},
      {"handshake=xon", nullptr, nullptr},
      {"handshake=dsr", dtrTaken, nullptr},
      {"handshake=cts", nullptr, rtsTaken},
      {"handshake=dsr+cts", dtrTaken, rtsTaken},
  };
  int device = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const int32_t handle = meter(c.mode);
    const std::string number = std::to_string(device++);
    EXPECT_EQ(VdiSetDtr(handle, 0), c.dtrRefusal == nullptr ? 1 : 0);
    EXPECT_EQ(reasonOf(handle), c.dtrRefusal ? c.dtrRefusal : "");
    EXPECT_EQ(VdiSetRts(handle, 1), c.rtsRefusal == nullptr ? 1 : 0);
    EXPECT_EQ(reasonOf(handle), c.rtsRefusal ? c.rtsRefusal : "");
    fake::Calls asked;
    if (c.dtrRefusal == nullptr) {
      asked.push_back("dtr " + number + " off");
    }
    if (c.rtsRefusal == nullptr) {
      asked.push_back("rts " + number + " on");
    }
    EXPECT_EQ(platform().calls, asked);
    EXPECT_EQ(VdiClose(handle), 1);
  }
}

TEST_F(LineControlTest, APortWithoutTheLinesSaysWhy) {
  const int32_t handle = meter("handshake=none");
  platform().lineControlRefusal = "the port has no modem lines";
  EXPECT_EQ(VdiSetDtr(handle, 1), 0);
  EXPECT_EQ(VdiStatus(handle), 0);
  EXPECT_EQ(reasonOf(handle), "the port has no modem lines");
  EXPECT_EQ(VdiBreak(handle, 250), 0);
  EXPECT_EQ(reasonOf(handle), "the port has no modem lines");
  EXPECT_EQ(VdiSetRts(0, 1), 0);
  EXPECT_EQ(reasonOf(0), "no such instrument");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LineControlTest, ABreakLastsAsLongAsAskedAndIsLetGoOf) {
  const int32_t handle = meter();
  const std::int64_t start = platform().elapsedMs;
  EXPECT_EQ(VdiBreak(handle, 250), 1);
  EXPECT_EQ(platform().calls,
            (fake::Calls{"break 100 on at " + std::to_string(start),
                         "break 100 off at " + std::to_string(start + 250)}));
  for (const int32_t milliseconds : {0, -5, 10'001}) {
    platform().calls.clear();
    EXPECT_EQ(VdiBreak(handle, milliseconds), 0);
    EXPECT_EQ(reasonOf(handle), "break: " + std::to_string(milliseconds) +
                                    " ms is not within 1 to 10000");
    EXPECT_TRUE(platform().calls.empty()) << "the port was not asked";
  }
}

// The break is let go of whatever came before: a start the port did not
// confirm, or a cancel, which ends it at the slice it comes in rather than
// holding the instrument's turn for the whole break.
TEST_F(LineControlTest, ABreakIsLetGoOfAfterAFailedStartAndAfterACancel) {
  struct Case {
    const char *name;
    const char *startRefusal;
    std::int64_t cancelAfterMs; // 0: none
    std::int64_t letGoAfterMs;
    const char *reason;
  };
  const Case cases[] = {
      {"start not confirmed", "break on not confirmed by the server", 0, 0,
       "break on not confirmed by the server"},
      {"cancelled", "", 100, 100, "cancelled"},
  };
  for (const fake::InputWait wait :
       {fake::InputWait::BesideTheRead, fake::InputWait::InTheRead}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      platform().inputWait = wait;
      const int32_t handle = meter();
      platform().breakStartRefusal = c.startRefusal;
      const std::int64_t start = platform().elapsedMs;
      platform().meanwhile = [&](std::int64_t elapsedMs) {
        if (c.cancelAfterMs != 0 && elapsedMs >= start + c.cancelAfterMs) {
          (void)VdiCancel(handle);
        }
      };
      EXPECT_EQ(VdiBreak(handle, 5000), 0);
      platform().meanwhile = nullptr;
      EXPECT_EQ(reasonOf(handle), c.reason);
      const std::string device = platform().calls.front().substr(6, 3);
      EXPECT_EQ(
          platform().calls,
          (fake::Calls{"break " + device + " on at " + std::to_string(start),
                       "break " + device + " off at " +
                           std::to_string(start + c.letGoAfterMs)}));
      EXPECT_EQ(VdiClose(handle), 1);
    }
  }
}

// The line changes on the open port: no close, no open, not the open's
// setting up again, so DTR stays as the host set it. A wait or a line
// ending alone asks nothing of the port.
TEST_F(LineControlTest, ALineChangesInPlaceAndOnlyWhatTheModeNames) {
  const int32_t handle = meter("baud=9600 frame=7E1 handshake=none");
  EXPECT_EQ(VdiSetDtr(handle, 0), 1) << reasonOf(handle);
  EXPECT_EQ(VdiSetLine(handle, "baud=19200"), 1) << reasonOf(handle);
  EXPECT_EQ(VdiSetLine(handle, "handshake=cts eol=lf"), 1);
  EXPECT_EQ(VdiSetLine(handle, "wait=0.25 eol=lf baud=19200"), 1);
  EXPECT_EQ(platform().calls,
            (fake::Calls{"dtr 100 off", "change line 100 19200 7E1 none",
                         "change line 100 19200 7E1 cts"}));
  EXPECT_EQ(VdiPut(handle, "*RST"), 1);
  EXPECT_EQ(platform().writes.back(), "*RST\n");

  char byte = 0;
  const std::int64_t before = platform().elapsedMs;
  EXPECT_EQ(VdiGetChar(handle, &byte), 0);
  EXPECT_EQ(platform().elapsedMs - before, 250);
}

// The trace's line shows what the port now speaks, also where the open
// named none of it.
TEST_F(LineControlTest, TheTraceShowsTheLineAChangeLeft) {
  platform().traceVariable = "trace.log";
  const int32_t handle = meter();
  EXPECT_EQ(VdiSetLine(handle, "baud=19200 eol=lf"), 1) << reasonOf(handle);
  const std::string trace = platform().files["trace.log"];
  EXPECT_NE(trace.find("VdiSetLine mode=\"baud=19200 eol=lf\" -> "
                       "line=\"baud=19200 wait=10 eol=lf\" status=1"),
            std::string::npos)
      << trace;
}

TEST_F(LineControlTest, ALineChangeThePortRefusesSaysWhatItKeeps) {
  const int32_t handle = meter("baud=9600");
  struct Case {
    const char *mode;
    const char *reason;
  };
  const Case refused[] = {
      {"", "line: name the settings to change (baud=, frame=, handshake=, "
           "wait=, eol=)"},
      {"R", "line: name the settings to change (baud=, frame=, handshake=, "
            "wait=, eol=)"},
      {"baud=12", "mode: bad value '12' for baud (50 to 4000000)"},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(VdiSetLine(handle, c.mode), 0) << c.mode;
    EXPECT_EQ(reasonOf(handle), c.reason);
  }
  EXPECT_TRUE(platform().calls.empty()) << "nothing asked of the port";

  platform().settingsRefused = true;
  platform().lineRefusal.kept = vovidi::platform::LineSettings{};
  EXPECT_EQ(VdiSetLine(handle, "frame=7E1"), 0);
  EXPECT_EQ(reasonOf(handle), "frame 7E1 not taken: the port keeps 8N1");
  platform().settingsRefused = false;
  EXPECT_EQ(VdiSetLine(handle, "baud=19200"), 1);
  EXPECT_EQ(platform().calls.back(), "change line 100 19200 8N1 dsr")
      << "the instrument went on from the line the port kept";
}

// A port that refuses the frame (a pseudo-terminal refuses 7 data bits, and
// the rate with them) is asked for the rest of the line under the frame it
// keeps, the way the line was asked for, so that the port goes by the
// handshake the library goes by.
TEST_F(LineControlTest, ALineWhoseFrameIsRefusedIsTakenUnderTheFrameKept) {
  platform().dataBitsRefused = {7};
  EXPECT_EQ(open("COM1", "baud=19200 frame=7E1"), 0);
  EXPECT_EQ(reasonOf(0), "frame 7E1 not taken: the port keeps 8N1");
  EXPECT_EQ(platform().calls,
            (fake::Calls{"open COM1", "configure 100 19200 7E1 dsr",
                         "configure 100 19200 8N1 dsr", "close 100"}));

  const int32_t handle = meter("handshake=none");
  EXPECT_EQ(VdiSetLine(handle, "baud=19200 frame=7E1 handshake=dsr"), 0);
  EXPECT_EQ(reasonOf(handle), "frame 7E1 not taken: the port keeps 8N1");
  EXPECT_EQ(platform().calls, (fake::Calls{"change line 101 19200 7E1 dsr",
                                           "change line 101 19200 8N1 dsr"}));
  EXPECT_EQ(VdiSetDtr(handle, 0), 0);
  EXPECT_EQ(reasonOf(handle),
            "DTR belongs to the handshake (dsr): change the line to "
            "handshake=none or handshake=cts to set it");
  platform().calls.clear();
  EXPECT_EQ(VdiSetLine(handle, "baud=19200 handshake=dsr"), 1);
  EXPECT_TRUE(platform().calls.empty()) << "the port holds that line already";
}

TEST_F(LineControlTest, ARawNetworkPortHasNoLineToChange) {
  (void)platform().servers["127.0.0.1:5000"];
  const int32_t handle = open("socket://127.0.0.1:5000");
  ASSERT_GT(handle, 0) << reasonOf(0);
  EXPECT_EQ(VdiSetLine(handle, "baud=19200"), 0);
  EXPECT_EQ(reasonOf(handle), "mode: a socket:// port has no line to set "
                              "(baud, frame, handshake)");
  EXPECT_EQ(VdiSetLine(handle, "eol=lf"), 1) << reasonOf(handle);
}

// What is there comes at once, whatever its bytes; the first byte is
// waited for, the rest are not; silence is no failure.
TEST_F(LineControlTest, ReadSomeTakesWhatArrivesWithoutWaitingForMore) {
  const int32_t handle = meter();
  const std::int64_t start = platform().elapsedMs;
  platform().arriveNow(std::string("a\0\r\n", 4));
  platform().arriveAt(start + 40, "late");
  char buffer[16];
  int32_t count = -1;
  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, 1000, &count), 1);
  EXPECT_EQ(std::string(buffer, count), std::string("a\0\r\n", 4));
  EXPECT_EQ(platform().elapsedMs, start) << "nothing waited for";

  EXPECT_EQ(VdiReadSome(handle, buffer, 2, 1000, &count), 1);
  EXPECT_EQ(std::string(buffer, count), "la");
  EXPECT_EQ(platform().elapsedMs, start + 40) << "the first byte waited for";
  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, 0, &count), 1);
  EXPECT_EQ(std::string(buffer, count), "te");

  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, 300, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(platform().elapsedMs, start + 340);
  EXPECT_EQ(reasonOf(handle), "");

  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, -1, &count), 0);
  EXPECT_EQ(reasonOf(handle), "wait: -1 ms is not within 0 to 3600000");
  EXPECT_EQ(VdiReadSome(handle, nullptr, 4, 0, &count), 0);
  EXPECT_EQ(reasonOf(handle), "no buffer given");
  EXPECT_EQ(VdiReadSome(handle, buffer, -1, 0, &count), 0);
  EXPECT_EQ(reasonOf(handle), "a count below 0");
}

// A port that a line change had to let go of is not silence: a read of what
// arrives ends as every read on it does, once its wait is over.
TEST_F(LineControlTest, ReadSomeOnAPortALineChangeReleasedFailsAsReadsDo) {
  const int32_t handle = meter();
  platform().settingsRefused = true;
  platform().timeoutsRefused = true;
  ASSERT_EQ(VdiSetLine(handle, "baud=19200"), 0);
  char byte = 0;
  std::int64_t before = platform().elapsedMs;
  EXPECT_EQ(VdiGetChar(handle, &byte), 0);
  const std::string readsSay = reasonOf(handle);
  EXPECT_EQ(readsSay, "timed out");
  EXPECT_EQ(platform().elapsedMs - before, 10'000);
  for (const int32_t milliseconds : {0, 300}) {
    SCOPED_TRACE(milliseconds);
    char buffer[16];
    int32_t count = -1;
    before = platform().elapsedMs;
    EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, milliseconds, &count),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reasonOf(handle), readsSay);
    EXPECT_EQ(platform().elapsedMs - before, milliseconds);
  }
}

// A line cut at the host's buffer goes on in a raw read: its kept byte
// comes first.
TEST_F(LineControlTest, ReadSomeGoesOnFromALineThatWasCut) {
  const int32_t handle = meter();
  platform().arriveNow("ABCDEF\r\n");
  EXPECT_EQ(line(handle, 3), "AB");
  char buffer[16];
  int32_t count = 0;
  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, 0, &count), 1);
  EXPECT_EQ(std::string(buffer, count), "CDEF\r\n");
}

// What a raw read took of a line belongs to that line: the line read after
// it goes on with the rest, skipping nothing (the second byte of a UTF-8
// "é", a tab), unless the raw read ended at a line end.
TEST_F(LineControlTest, ALineReadAfterReadSomeGoesOnWithTheLineItTookPartOf) {
  struct Case {
    const char *arrives;
    int32_t readSomeSize;
    const char *taken;
    const char *line;
  };
  const Case cases[] = {
      {"caf\xc3\xa9\r\n", 4, "caf\xc3", "\xa9"},
      {"a\tb\r\n", 1, "a", "\tb"},
      {"OK\r\n\xff\x01next\r\n", 4, "OK\r\n", "next"},
      {"OK\r\xff\x01next\r\n", 3, "OK\r", "next"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arrives);
    const int32_t handle = meter();
    platform().input.clear();
    platform().arriveNow(c.arrives);
    char buffer[16];
    int32_t count = -1;
    EXPECT_EQ(VdiReadSome(handle, buffer, c.readSomeSize, 0, &count), 1);
    EXPECT_EQ(std::string(buffer, count), c.taken);
    EXPECT_EQ(line(handle), c.line);
    EXPECT_EQ(lineStatus, 1) << reasonOf(handle);
    EXPECT_EQ(VdiClose(handle), 1);
  }
}

} // namespace
