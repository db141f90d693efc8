// The handle interface over the fake platform: handles, reasons, the
// serial device held once, exact reads and blocks, and the trace.
#include <optional>
#include <string>
#include <vector>

#include "VOVIDI01_instruments.h"
#include "link/instrument_table.h"
#include "tests/unit/link/instrument_test.h"

namespace {

TEST_F(InstrumentTest, OpenGivesANewHandleAndShowsNoBox) {
  platform().presentDevices = {"COM1", "COM2"};
  const int32_t first = open("COM1");
  const int32_t second = open("COM2", "baud=19200");
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(VdiStatus(first), 1);
  EXPECT_EQ(VdiStatus(second), 1);
  EXPECT_EQ(reasonOf(first), "");
  // An empty mode gives 9600 8N1 with the dsr handshake; "baud=19200" changes the rate and leaves
  // the rest at these defaults. The fake numbers its ports from 100, apart from the handles the
  // caller gets.
  EXPECT_EQ(platform().calls,
            (fake::Calls{"open COM1", "configure 100 9600 8N1 dsr", "open COM2",
                         "configure 101 19200 8N1 dsr"}));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(SerOK(), 0) << "the nine's status is their own";
}

TEST_F(InstrumentTest, AFailedOpenGivesNoHandleAndItsReasonOnThisThread) {
  platform().settingsRefused = false;
  struct Case {
    const char *port;
    const char *mode;
    const char *reason;
  };
  const Case cases[] = {
      {"COM9", "", "cannot open COM9: no such port"},
      {"sim:meter.yaml", "",
       "cannot open sim:meter.yaml: meter.yaml:3: "
       "devices: no device"},
      {"COM1", "baud=12", "mode: bad value '12' for baud (50 to 4000000)"},
      {"socket://127.0.0.1:9", "baud=9600",
       "mode: a socket:// port has no line to set (baud, frame, handshake)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(open(c.port, c.mode), 0) << c.port;
    // A failed open has no handle to ask by, so its reason is asked for with 0.
    EXPECT_EQ(reasonOf(0), c.reason) << c.port;
    EXPECT_EQ(VdiStatus(0), 0);
  }
  EXPECT_TRUE(boxes().empty());
}

// The reason names what the port kept where it could read its line back,
// else the port's own words, else the whole mode it refused.
TEST_F(InstrumentTest, RefusedSettingsAreNamedAndTheDeviceIsNotKept) {
  using vovidi::platform::Handshake;
  using vovidi::platform::LineSettings;
  using vovidi::platform::Parity;
  // kept is the line the port reports after refusing, or nothing if it could not be read back; why
  // is the port's own explanation, which may be empty.
  struct Case {
    const char *mode;
    std::optional<LineSettings> kept;
    const char *why;
    const char *reason;
  };
  LineSettings sevenEvenAt9600;
  sevenEvenAt9600.dataBits = 7;
  sevenEvenAt9600.parity = Parity::Even;
  LineSettings noHandshakeAt19200 = sevenEvenAt9600;
  noHandshakeAt19200.baudRate = 19200;
  noHandshakeAt19200.handshake = Handshake::None;
  // Only the settings that differ from the kept line are named. LineSettings{19200} keeps the rate
  // asked for but the default frame, so just the frame appears; LineSettings{} differs in both,
  // joined by a semicolon. In the third case 7E1 was taken, so only the rate and the handshake are
  // named. In the fourth nothing differs and the port's own words are used. With no line read
  // back, the reason repeats the mode, or spells out the default line if the mode was empty.
  const Case cases[] = {
      {"baud=19200 frame=7E1", LineSettings{19200}, "",
       "frame 7E1 not taken: the port keeps 8N1"},
      {"baud=19200 frame=7E1", LineSettings{}, "",
       "baud 19200 not taken: the port keeps 9600; frame 7E1 not taken: the "
       "port keeps 8N1"},
      {"baud=250000 frame=7E1 handshake=cts", sevenEvenAt9600, "",
       "baud 250000 not taken: the port keeps 9600; handshake cts not taken: "
       "the port keeps dsr"},
      {"baud=19200 frame=7E1 handshake=none", noHandshakeAt19200,
       "the port did not raise DTR", "the port did not raise DTR"},
      {"baud=19200 frame=7E1", std::nullopt, "",
       "the port refused the settings baud=19200 frame=7E1"},
      {"", std::nullopt, "",
       "the port refused the default line (9600 8N1, handshake=dsr)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    platform().settingsRefused = true;
    platform().lineRefusal = {c.kept, c.why};
    EXPECT_EQ(open("COM1", c.mode), 0);
    EXPECT_EQ(reasonOf(0), c.reason);
    platform().settingsRefused = false;
    // Had the refused open kept COM1, this one would fail as already open. It is closed again so
    // that the next case can open the device.
    const int32_t handle = open("COM1");
    EXPECT_GT(handle, 0) << "the refused open held nothing";
    EXPECT_EQ(VdiClose(handle), 1);
  }
}

TEST_F(InstrumentTest, ASerialDeviceIsOpenOnceInTheProcess) {
  const int32_t first = open("COM1");
  ASSERT_GT(first, 0);
  for (const char *sameDevice : {"COM1", "com1", "\\\\.\\COM1"}) {
    EXPECT_EQ(open(sameDevice), 0) << sameDevice;
    EXPECT_EQ(reasonOf(0), std::string("cannot open ") + sameDevice +
                               ": already open in this process");
  }
  // The nine's own open is refused too, with its boxes.
  SerOpen("COM1", "");
  EXPECT_EQ(SerOK(), 0);
  EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", "COM1"),
                            box("Bad parameters for port", "COM1")}));
  EXPECT_EQ(VdiClose(first), 1);
  EXPECT_GT(open("COM1"), 0) << "a close lets the device go";
}

// The handle goes with a failed release: its reason stays for this thread.
TEST_F(InstrumentTest, AFailedReleaseSaysWhyWithoutItsHandle) {
  const int32_t handle = open();
  ASSERT_GT(handle, 0);
  platform().closeFails = true;
  EXPECT_EQ(VdiClose(handle), 0);
  EXPECT_EQ(reasonOf(0), "the system could not release the port");
  // The closed handle no longer names an instrument, so asking by it gives the same reason as
  // asking by 0.
  EXPECT_EQ(reasonOf(handle), "the system could not release the port");
  platform().closeFails = false;
}

TEST_F(InstrumentTest, AHandleThatIsNoInstrumentIsRefusedNeverFollowed) {
  const int32_t closed = open();
  ASSERT_EQ(VdiClose(closed), 1);
  // closed + kInstrumentSlots would find the closed one's slot.
  for (const int32_t handle : {0, -1, closed, closed + 1000,
                               closed + vovidi::kInstrumentSlots, INT32_MAX}) {
    char byte = 'x';
    double value = 7;
    EXPECT_EQ(VdiPut(handle, "X"), 0);
    EXPECT_EQ(reasonOf(0), "no such instrument");
    EXPECT_EQ(VdiGetChar(handle, &byte), 0);
    EXPECT_EQ(VdiGetNum(handle, &value), 0);
    EXPECT_EQ(VdiClose(handle), 0);
    EXPECT_EQ(VdiCancel(handle), 0);
    EXPECT_EQ(VdiSetWait(handle, 1000), 0);
    EXPECT_EQ(VdiStatus(handle), 0);
    EXPECT_EQ(reasonOf(handle), "no such instrument");
    // A refused handle leaves the caller's variables as they were, unlike a failed number read on
    // a live handle, which sets the value to 0.
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(value, 7);
  }
  EXPECT_GT(open(), closed) << "a closed handle's number is not given again";
  EXPECT_TRUE(platform().writes.empty());
}

TEST_F(InstrumentTest, AFullTableRefusesAnOpenUntilAClose) {
  std::vector<std::string> ports;
  // Runs to kInstrumentSlots inclusive, which makes one port more than there are slots; the last
  // one is for the open that must be refused.
  for (int32_t i = 0; i <= vovidi::kInstrumentSlots; ++i) {
    ports.push_back("COM" + std::to_string(i + 1));
    platform().presentDevices.insert(ports.back());
  }
  std::vector<int32_t> handles;
  for (int32_t i = 0; i < vovidi::kInstrumentSlots; ++i) {
    handles.push_back(open(ports[static_cast<std::size_t>(i)].c_str()));
    ASSERT_GT(handles.back(), 0) << i << ": " << reasonOf(0);
  }
  // The device is present and not in use, so only the full table can be the reason.
  EXPECT_EQ(open(ports.back().c_str()), 0);
  EXPECT_EQ(reasonOf(0), "too many instruments open in this process");

  ASSERT_EQ(VdiClose(handles.front()), 1);
  const int32_t next = open(ports.back().c_str());
  EXPECT_GT(next, handles.back()) << "a new handle, in the slot made free";
  EXPECT_EQ(VdiStatus(next), 1);
  // handles.front() and next share a slot but not a number, so text meant for the old instrument
  // cannot go to the new one.
  EXPECT_EQ(VdiPut(handles.front(), "*IDN?"), 0)
      << "the closed handle does not reach its slot's next instrument";
  EXPECT_EQ(reasonOf(0), "no such instrument");
  EXPECT_EQ(VdiPut(handles[1], "*IDN?"), 1) << reasonOf(handles[1]);
}

// An instrument is kept for its slot's next handle: nothing of the
// closed one's goes with it.
TEST_F(InstrumentTest, TheNextInstrumentOfASlotStartsAsAtLoad) {
  // Leaves behind a line end, a wait, a status and a reason that all differ from those of a fresh
  // instrument, so anything carried over shows below.
  const int32_t first = meter("eol=lf");
  ASSERT_EQ(VdiSetWait(first, 250), 1);
  char byte = 0;
  EXPECT_EQ(VdiGetChar(first, &byte), 0);
  ASSERT_EQ(VdiClose(first), 1);

  // Opens and closes until a handle falls on first's slot, that is, until it differs from first by
  // a multiple of kInstrumentSlots. One round of the table is enough, as handles go through the
  // slots in turn.
  int32_t again = 0;
  for (int32_t i = 0; i < vovidi::kInstrumentSlots && again == 0; ++i) {
    const int32_t handle = open("COM1");
    ASSERT_GT(handle, 0) << reasonOf(0);
    if ((handle - first) % vovidi::kInstrumentSlots == 0) {
      again = handle;
    } else {
      // COM1 can be open only once, so each handle on another slot must be closed before the next
      // open.
      ASSERT_EQ(VdiClose(handle), 1);
    }
  }
  ASSERT_GT(again, first) << "the slot came round";
  EXPECT_EQ(reasonOf(again), "");
  EXPECT_EQ(VdiStatus(again), 1);
  platform().writes.clear();
  ASSERT_EQ(VdiPut(again, "MEAS?"), 1);
  // The default CR LF, not the LF that the slot's earlier instrument was opened with.
  EXPECT_EQ(platform().writes, (std::vector<std::string>{"MEAS?\r\n"}));
  const std::int64_t before = platform().elapsedMs;
  EXPECT_EQ(VdiGetChar(again, &byte), 0);
  // The default ten seconds, not the earlier 250 ms.
  EXPECT_EQ(platform().elapsedMs - before, 10'000);
}

TEST_F(InstrumentTest, EachCallSetsTheStatusAndItsReason) {
  const int32_t handle = meter();
  EXPECT_EQ(VdiPut(handle, "MEAS?"), 1);
  EXPECT_EQ(platform().writes, (std::vector<std::string>{"MEAS?\r\n"}));

  platform().arriveNow("abc\r\n");
  double value = 5;
  EXPECT_EQ(VdiGetNum(handle, &value), 0);
  // Text that is no number sets the value to 0, so the 5 it held does not pass for a reading.
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(VdiStatus(handle), 0);
  EXPECT_EQ(reasonOf(handle), "no number: \"abc\"");

  // 23 digits, over the limit of 19 bytes. The whole reply is used up all the same: the next
  // number read starts at the reply that arrives after it.
  platform().arriveNow("12345678901234567890123\r\n");
  EXPECT_EQ(VdiGetNum(handle, &value), 0);
  EXPECT_EQ(reasonOf(handle), "no number: the reply is longer than 19 bytes");

  platform().arriveNow("-2.5e3\r\n");
  EXPECT_EQ(VdiGetNum(handle, &value), 1);
  EXPECT_EQ(value, -2500.0);
  EXPECT_EQ(VdiStatus(handle), 1);
  EXPECT_EQ(reasonOf(handle), "") << "a success leaves no reason";

  const std::int64_t before = platform().elapsedMs;
  // Nothing more is sent. The LF that ended the last reply is not taken for an empty line, so the
  // read waits its full time and fails.
  EXPECT_EQ(line(handle), "");
  EXPECT_EQ(lineStatus, 0);
  EXPECT_EQ(reasonOf(handle), "timed out");
  EXPECT_EQ(platform().elapsedMs - before, 10'000) << "10 s of the wait";
  EXPECT_TRUE(boxes().empty());
}

TEST_F(InstrumentTest, TheWaitIsTheHandlesOwnAndBounded) {
  const int32_t handle = meter();
  // 99 and 3600001 lie just outside the two bounds.
  EXPECT_EQ(VdiSetWait(handle, 99), 0);
  EXPECT_EQ(reasonOf(handle), "wait: 99 ms is not within 100 to 3600000");
  EXPECT_EQ(VdiSetWait(handle, 3'600'001), 0);
  ASSERT_EQ(VdiSetWait(handle, 250), 1);
  char byte = 0;
  const std::int64_t before = platform().elapsedMs;
  EXPECT_EQ(VdiGetChar(handle, &byte), 0);
  // The wait is kept to the millisecond, where the nine's SerGetChar counts whole seconds of the
  // calendar clock and may end up to a second early.
  EXPECT_EQ(platform().elapsedMs - before, 250);

  platform().presentDevices.insert("COM2");
  // The mode gives the wait in seconds, VdiSetWait in milliseconds: 0.5 is 500 ms. The 250 ms set
  // on the first handle has no effect on this one.
  const int32_t fromMode = open("COM2", "wait=0.5");
  ASSERT_GT(fromMode, 0);
  const std::int64_t start = platform().elapsedMs;
  EXPECT_EQ(VdiGetChar(fromMode, &byte), 0);
  EXPECT_EQ(platform().elapsedMs - start, 500);
}

TEST_F(InstrumentTest, LinesAreCutAndGoOnAsTheNinesAre) {
  const int32_t handle = meter();
  // The leading CR LF is skipped. A buffer of 4 takes 3 bytes and the terminator, so the line
  // comes as ABC, DEF and G, each with status 1, and no empty line follows G although the line
  // ended just there. NEXT ends with an LF alone.
  platform().arriveNow("\r\nABCDEFG\r\nNEXT\n");
  EXPECT_EQ(line(handle, 4), "ABC");
  EXPECT_EQ(lineStatus, 1);
  EXPECT_EQ(line(handle, 4), "DEF");
  EXPECT_EQ(line(handle, 4), "G");
  EXPECT_EQ(line(handle), "NEXT");
  char buffer[4];
  EXPECT_EQ(VdiGetLine(handle, buffer, 0, nullptr), 0);
  EXPECT_EQ(reasonOf(handle), "the buffer holds no byte");
  EXPECT_EQ(VdiGetLine(handle, nullptr, 4, nullptr), 0);
  EXPECT_EQ(reasonOf(handle), "no buffer given");
}

TEST_F(InstrumentTest, ExactReadsSkipNothing) {
  const int32_t handle = meter();
  // Every byte value once, among them the NUL and 0xFF that the nine's SerGet skips and the CR and
  // LF that end a line.
  std::string every;
  for (int value = 0; value < 256; ++value) {
    every.push_back(static_cast<char>(value));
  }
  platform().arriveNow(every + "rest");
  std::string buffer(256, '\0');
  int32_t received = -1;
  EXPECT_EQ(VdiRead(handle, buffer.data(), 256, &received), 1);
  EXPECT_EQ(received, 256);
  EXPECT_EQ(buffer, every);

  buffer.assign(10, '\0');
  // Only 4 of the 10 bytes come. The read fails, but they are in the buffer and counted, so the
  // caller can still use them.
  EXPECT_EQ(VdiRead(handle, buffer.data(), 10, &received), 0);
  EXPECT_EQ(received, 4);
  EXPECT_EQ(buffer.substr(0, 4), "rest");
  EXPECT_EQ(reasonOf(handle), "timed out");
  EXPECT_EQ(VdiRead(handle, nullptr, 0, &received), 1) << "nothing to read";
}

TEST_F(InstrumentTest, BlocksAreReadAsTheyAnnounceThemselves) {
  struct Case {
    // length is what the call reports and data what the buffer holds. They part when a block is
    // too large: 20 is reported while 16 bytes are held.
    const char *name;
    std::string input;
    int32_t status;
    std::string data;
    int32_t length;
    std::string reason;
    std::string nextLine; // what a line read finds after the block
  };
  // The length is given because the text begins with a NUL, where a plain C string would end.
  const std::string binary("\x00\r\n\xff#", 5);
  // After the # comes one digit that says how many digits the length has, then the length, then
  // the data: "#210" has two digits, 10, so ten bytes follow. "#0" has no length and runs to the
  // LF, with the CR before it left out of the data. A bad heading is read up to the byte that
  // spoils it: "#2x5HELLO" stops at x and leaves "5HELLO". A block that is too large is still read
  // to its end, so the next line is NEXT and not the block's last four bytes.
  const Case cases[] = {
      {"definite", "#15HELLO\n", 1, "HELLO", 5, "", ""},
      {"after the end of an earlier line", "\r\n #15HELLO\nNEXT\n", 1, "HELLO",
       5, "", "NEXT"},
      {"binary data with line ends in it", "#15" + binary + "\nNEXT\n", 1,
       binary, 5, "", "NEXT"},
      {"two digits of length", "#210ABCDEFGHIJ\nNEXT\n", 1, "ABCDEFGHIJ", 10,
       "", "NEXT"},
      {"an empty definite block", "#10\nNEXT\n", 1, "", 0, "", "NEXT"},
      {"#0 runs to the LF", "#0AB\r\nNEXT\n", 1, "AB", 2, "", "NEXT"},
      {"no #", "X#15HELLO\n", 0, "", 0, "block: begins with X, not #",
       "#15HELLO"},
      {"a digit count that is no digit", "#A5HELLO\n", 0, "", 0,
       "block: the length's digit count is A, not a digit", "5HELLO"},
      {"a length that is no number", "#2x5HELLO\n", 0, "", 0,
       "block: the length holds x, not a digit", "5HELLO"},
      {"data that stops short", "#210ABC", 0, "ABC", 3,
       "block: 3 of 10 bytes came within the wait", ""},
      {"a block larger than the buffer", "#220ABCDEFGHIJKLMNOPQRST\nNEXT\n", 0,
       "ABCDEFGHIJKLMNOP", 20, "block: 20 bytes do not fit a buffer of 16",
       "NEXT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t handle = meter();
    // The cases with a bad heading can leave bytes behind, which would otherwise stand before the
    // next case's input.
    platform().input.clear();
    platform().arriveNow(c.input);
    char buffer[16];
    int32_t length = -1;
    EXPECT_EQ(VdiReadBlock(handle, buffer, sizeof buffer, &length), c.status);
    EXPECT_EQ(length, c.length);
    // length can be 20 for this buffer of 16, so it is cut here to keep the comparison within the
    // array.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(
                                      std::min<int32_t>(length, 16))),
              c.data);
    EXPECT_EQ(reasonOf(handle), c.reason);
    if (!c.nextLine.empty()) {
      EXPECT_EQ(line(handle), c.nextLine);
    }
    // Lets COM1 go, so that meter() can open it for the next case.
    EXPECT_EQ(VdiClose(handle), 1);
  }
}

// Blanks that never stop hold a block's read no longer than silence does.
TEST_F(InstrumentTest, ABlockMustBeginWithinOneWait) {
  const int32_t handle = meter();
  // One blank each millisecond for 20 seconds, twice the default wait. Each is skipped, and none
  // starts the wait anew.
  for (int ms = 0; ms < 20'000; ++ms) {
    platform().arriveAt(platform().elapsedMs + ms, ' ');
  }
  const std::int64_t before = platform().elapsedMs;
  char buffer[16];
  int32_t length = -1;
  EXPECT_EQ(VdiReadBlock(handle, buffer, sizeof buffer, &length), 0);
  EXPECT_EQ(reasonOf(handle), "timed out: no block began within the wait");
  EXPECT_LE(platform().elapsedMs - before, 10'001);
}

TEST_F(InstrumentTest, ReasonsAndTheVersionAreCopiedAsTheBufferAllows) {
  EXPECT_EQ(VdiOpen("COM9", ""), 0);
  const std::string reason = "cannot open COM9: no such port";
  char small[8] = "zzzzzzz";
  // The answer is the size the whole reason needs with its terminator, 31 here, whatever the
  // buffer takes. A buffer of 8 gets 7 bytes and the terminator.
  EXPECT_EQ(VdiReason(0, small, sizeof small),
            static_cast<int32_t>(reason.size() + 1));
  EXPECT_STREQ(small, "cannot ");
  // No buffer and size 0 asks for the needed size alone, so a caller can make room and ask again.
  EXPECT_EQ(VdiReason(0, nullptr, 0), static_cast<int32_t>(reason.size() + 1));
  char one[1] = {'z'};
  EXPECT_EQ(VdiReason(0, one, 1), static_cast<int32_t>(reason.size() + 1));
  EXPECT_EQ(one[0], '\0');

  char version[32];
  // Seven characters and the terminator.
  EXPECT_EQ(VdiVersion(version, sizeof version), 8);
  EXPECT_STREQ(version, "1.0.1.4");
}

TEST_F(InstrumentTest, TheTraceNamesEachInstrumentAndItsReasons) {
  // Set before meter() opens the port, so that the VdiOpen line is in the trace as well.
  platform().traceVariable = "trace.log";
  const int32_t handle = meter();
  platform().arriveNow("1.5\r\n");
  double value = 0;
  EXPECT_EQ(VdiGetNum(handle, &value), 1);
  EXPECT_EQ(VdiGetChar(handle, nullptr), 0);
  const std::string &trace = platform().files["trace.log"];
  // The space after the number keeps handle 1 from matching inside 10 or 12.
  const std::string tag = " instrument=" + std::to_string(handle) + " ";
  EXPECT_NE(trace.find(tag + "VdiOpen port=\"COM1\" mode=\"\" -> instrument=" +
                       std::to_string(handle) + " status=1"),
            std::string::npos)
      << trace;
  // line=3 counts the bytes of "1.5" without the end, and the end is the CR alone: the read does
  // not wait for the LF.
  EXPECT_NE(trace.find(tag + "VdiGetNum -> line=3 \"1.5\" end=\"\\r\" "
                             "value=1.5 status=1"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find(tag + "VdiGetChar byte=null -> reason=\"no byte "
                             "given\" status=0"),
            std::string::npos)
      << trace;
  // These calls give their failures as reasons, so even the refused VdiGetChar leaves no box in
  // the trace.
  EXPECT_EQ(trace.find("box="), std::string::npos);
}

} // namespace
