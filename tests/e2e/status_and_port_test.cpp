// Loading, reporting, opening and closing, through the real library.
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using Boxes = std::vector<std::string>;

TEST_F(EndToEnd, StatusIsZeroRightAfterLoad) {
  const Reply reply = host().call("ok");
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.boxes.empty());
}

TEST_F(EndToEnd, MessageShowsTheBoxAndLeavesTheStatusAlone) {
  Reply reply = host().call("message " + hex("Hello there") + " " + hex("Lab"));
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Hello there", "Lab")});
  EXPECT_EQ(reply.status, 0);

  EXPECT_SUCCEEDS(openTerminal());
  reply = host().call("message " + hex("Still fine") + " " + hex(""));
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Still fine", "")});
  EXPECT_EQ(reply.status, 1);
}

TEST_F(EndToEnd, CrashShowsTheBoxThenSetsTheStatusToZero) {
  EXPECT_SUCCEEDS(openTerminal());
  const Reply reply =
      host().call("crash " + hex("Lamp failed") + " " + hex(""));
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Lamp failed", "")});
  EXPECT_EQ(reply.status, 0);
}

TEST_F(EndToEnd, OpenAppliesTheLineSettingsInEitherMode) {
  struct Case {
    const char *mode;
    bool rtsCts;
  };
  for (const Case c : {Case{"R", true}, Case{"rts", true}, Case{"x", false},
                       Case{"CTS", false}, Case{"", false}}) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    EXPECT_SUCCEEDS(openTerminal(c.mode));
    const termios applied = terminal_.terminalSettings();
    EXPECT_EQ(cfgetispeed(&applied), B9600);
    EXPECT_EQ(cfgetospeed(&applied), B9600);
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(applied.c_cflag & CREAD, 0u);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ((applied.c_cflag & CRTSCTS) != 0, c.rtsCts);
    if (!target().isWindows()) {
      EXPECT_NE(applied.c_cflag & CLOCAL, 0u);
    }
    EXPECT_SUCCEEDS(close());
  }
}

TEST_F(EndToEnd, OpeningAnAbsentNameShowsBothOpenBoxesInOrder) {
  const std::string port = target().absentPort();
  const Reply reply = open(port);
  EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", port),
                                boxLine("Bad parameters for port", port)}));
  EXPECT_EQ(reply.status, 0);
}

// Wine opens a device without asking for it exclusively; the terminal's
// exclusive mark refuses the second open, but only to a host that is not
// root, so as root the host runs as an ordinary user.
TEST_F(EndToEnd, SecondOpenOfAnOpenDeviceFails) {
  std::string port;
  if (target().isWindows() && geteuid() == 0) {
    if (!target().ordinaryUserReachesTheBuild()) {
      GTEST_SKIP() << "an ordinary user cannot reach the build folder";
    }
    host_ = target().startHostAsOrdinaryUser();
    port = target().portForOrdinaryUser(terminal_);
  } else {
    port = target().portFor(terminal_);
  }
  EXPECT_SUCCEEDS(open(port));
  if (target().isWindows()) {
    terminal_.markExclusive(true);
  }
  const Reply reply = open(port);
  EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", port),
                                boxLine("Bad parameters for port", port)}));
  EXPECT_EQ(reply.status, 0);
}

TEST_F(EndToEnd, ClosingTwiceReportsTheSecondClose) {
  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(close());
  const Reply reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);
}

TEST_F(EndToEnd, ClosingWithNoPortOpenIsReported) {
  Reply reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);

  (void)open(target().absentPort());
  reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);
}

TEST_F(EndToEnd, AnOrdinaryFileOpensButRefusesTheSettings) {
  char path[] = "/tmp/vovidi-not-a-port-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string port = target().nameOfFile(path);

  const Reply reply = open(port);
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Bad parameters for port", port)});
  EXPECT_EQ(reply.status, 0);
  // The file stays open until the host closes it.
  EXPECT_SUCCEEDS(close());
  unlink(path);
}

TEST_F(EndToEnd, TheWindowsLibraryCarriesItsVersionRecord) {
  if (!target().isWindows()) {
    GTEST_SKIP() << "only the Windows builds have a version resource";
  }
  const Reply reply = host().call("version");
  EXPECT_EQ(reply.results, (Boxes{"1.0.1.4", "1.0.1.4", "VOVIDI01.DLL",
                                  "1.0.1.4", "1.0.1.4", "VOVIDI01.DLL"}));
}

} // namespace
