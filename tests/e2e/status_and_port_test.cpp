// Loading, reporting, opening and closing, through the real library.
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using Boxes = std::vector<std::string>;
using Results = std::vector<std::string>;

TEST_F(EndToEnd, StatusIsZeroRightAfterLoad) {
  const Reply reply = host().call("ok");
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(reply.boxes.empty());
}

// The check runs with status 0 and again with status 1 after an open, since a message that reset
// the status to 0 would go unnoticed in the first half.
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
  // The open raises the status to 1 first, so the 0 expected below is a real change.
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
  // "R" and "rts" turn hardware flow control on. "CTS" leaves it off, so naming a handshake line
  // is not enough, and so does an empty mode.
  for (const Case c : {Case{"R", true}, Case{"rts", true}, Case{"x", false},
                       Case{"CTS", false}, Case{"", false}}) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    EXPECT_SUCCEEDS(openTerminal(c.mode));
    const termios applied = terminal_.terminalSettings();
    EXPECT_EQ(cfgetispeed(&applied), B9600);
    EXPECT_EQ(cfgetospeed(&applied), B9600);
    // CSIZE is a mask of several bits, so the masked value is compared with CS8 as a whole.
    // Together with the next check this means eight data bits, no parity and one stop bit.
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
    // Closing inside the loop lets each mode start from a closed port, not from a reopened one.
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
// root, so as root the hosts run as an ordinary user.
TEST_F(EndToEnd, ADeviceOpenInAnotherProcessCannotBeOpened) {
  std::string port;
  std::unique_ptr<HostProcess> other;
  if (target().isWindows() && geteuid() == 0) {
    if (!target().ordinaryUserReachesTheBuild()) {
      GTEST_SKIP() << "an ordinary user cannot reach the build folder";
    }
    // Both hosts are started as the same ordinary user, and the port is mapped in that user's
    // prefix, because a COM link exists only in the prefix it was made in.
    host_ = target().startHostAsOrdinaryUser();
    other = target().startHostAsOrdinaryUser();
    port = target().portForOrdinaryUser(terminal_);
  } else {
    other = target().startHost();
    port = target().portFor(terminal_);
  }
  EXPECT_SUCCEEDS(open(port));
  // The mark comes after the first open has succeeded; set earlier, it would refuse the first host
  // as well as the second.
  if (target().isWindows()) {
    terminal_.markExclusive(true);
  }
  const Reply reply = other->call("open " + hex(port) + " " + hex("x"));
  EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", port),
                                boxLine("Bad parameters for port", port)}));
  EXPECT_EQ(reply.status, 0);
}

// How many descriptors of the device other processes hold (the host, and
// under Wine its wineserver); the test's own keeper of the terminal is not
// counted.
int descriptorsElsewhere(const std::string &devicePath) {
  int count = 0;
  const std::string self = std::to_string(getpid());
  std::unique_ptr<DIR, int (*)(DIR *)> processes(opendir("/proc"), closedir);
  while (const dirent *process = readdir(processes.get())) {
    const std::string pid = process->d_name;
    // Only the entries of /proc whose names are all digits are processes; others, such as "self"
    // or "meminfo", are passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == self) {
      continue;
    }
    const std::string folder = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR *)> fds(opendir(folder.c_str()), closedir);
    if (fds == nullptr) {
      continue; // gone, or not ours to look at
    }
    while (const dirent *fd = readdir(fds.get())) {
      char target[PATH_MAX];
      const std::string link = folder + "/" + fd->d_name;
      // readlink does not end the text with a zero byte, so the string is built from the returned
      // length. For "." and "..", or a descriptor closed in the meantime, it returns -1 and the
      // entry is not counted.
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length > 0 &&
          std::string(target, static_cast<std::size_t>(length)) == devicePath) {
        ++count;
      }
    }
  }
  return count;
}

// A macro stopped before its SerClose and run again: the second open
// releases the first, and the port works as after any open.
TEST_F(EndToEnd, OpeningAnOpenDeviceAgainReleasesItFirst) {
  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(host().call("put " + hex("*RST")));
  // put adds a carriage return and a line feed, so the four characters of "*RST" arrive as six
  // bytes.
  EXPECT_EQ(terminal_.receive(6), "*RST\r\n");
  terminal_.send("READY\r");
  // The instrument's line ends in a bare carriage return, which ends the read and is left out of
  // the text that get yields.
  EXPECT_EQ(host().call("get 80").results,
            (Results{hex("READY"), "terminated", "guards-intact"}));
  EXPECT_SUCCEEDS(close());
  // One close has followed two opens, so a count of 0 shows that the first open left no descriptor
  // behind.
  EXPECT_EQ(descriptorsElsewhere(terminal_.terminalPath()), 0);
}

TEST_F(EndToEnd, OpeningAnotherDeviceFreesTheFirst) {
  PseudoTerminal second;
  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(open(target().portFor(second)));
  // No close was called: opening the second device has to drop the first by itself. The check on
  // the second device shows that the count can find an open port at all.
  EXPECT_EQ(descriptorsElsewhere(terminal_.terminalPath()), 0);
  EXPECT_GT(descriptorsElsewhere(second.terminalPath()), 0);
  const std::unique_ptr<HostProcess> other = target().startHost();
  // A second process opens the freed device to show that it is usable again. Under Wine, portFor
  // gives the same terminal a fresh COM number on each call.
  const Reply reply =
      other->call("open " + hex(target().portFor(terminal_)) + " " + hex("x"));
  EXPECT_EQ(reply.status, 1);
  EXPECT_TRUE(reply.boxes.empty());
}

// LabVIEW unloads the library when its last VI that calls it closes.
TEST_F(EndToEnd, UnloadingTheLibraryReleasesItsPort) {
  // These settings have to be read before the open changes them, as they are the measure for what
  // the unload puts back.
  const termios before = terminal_.terminalSettings();
  EXPECT_SUCCEEDS(openTerminal());
  // Without a descriptor held at this point, the count of 0 after the unload would prove nothing.
  ASSERT_GT(descriptorsElsewhere(terminal_.terminalPath()), 0);
  EXPECT_EQ(host().call("unload").results, Results{"unloaded"});
  EXPECT_EQ(descriptorsElsewhere(terminal_.terminalPath()), 0);
  if (!target().isWindows()) {
    const termios after = terminal_.terminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "settings put back";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  }
  // The same host process loads the library again: it has to start with status 0, not with the 1
  // left by the earlier open, and still be able to open the port.
  EXPECT_EQ(host().call("load").results, Results{"loaded"});
  EXPECT_EQ(host().call("ok").status, 0) << "as at load";
  EXPECT_SUCCEEDS(openTerminal());
}

// COM10 and up never open under their bare names on Windows; the library
// opens them in the device namespace.
TEST_F(EndToEnd, ABareComPortAboveNineOpens) {
  if (!target().isWindows()) {
    GTEST_SKIP() << "Windows port names";
  }
  const std::string port = target().bareHighComPortFor(terminal_);
  EXPECT_SUCCEEDS(open(port));
  EXPECT_SUCCEEDS(host().call("put " + hex("*IDN?")));
  // Seven bytes are the five of "*IDN?" and the line ending; their arrival shows that the name led
  // to this terminal and not just to a successful open.
  EXPECT_EQ(terminal_.receive(7), "*IDN?\r\n");
  EXPECT_SUCCEEDS(close());
}

TEST_F(EndToEnd, ClosingTwiceReportsTheSecondClose) {
  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(close());
  const Reply reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);
}

// Closing is tried before any open and again after a failed one. Both have to give the same box,
// so a failed open must not count as an open port.
TEST_F(EndToEnd, ClosingWithNoPortOpenIsReported) {
  Reply reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);

  (void)open(target().absentPort());
  reply = close();
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(reply.status, 0);
}

// A file, a pipe or the null device is refused as an absent device is, and
// nothing the host then sends reaches it.
TEST_F(EndToEnd, ANameThatIsNoSerialDeviceIsRefusedAsAnAbsentOne) {
  // mkstemp writes the chosen name over the X characters, so the path has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/vovidi-not-a-port-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The known content is compared again at the end, which would reveal an open that emptied the
  // file as well as a put that wrote to it.
  const std::string content = "keep me\n";
  ASSERT_EQ(write(fd, content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  ::close(fd);
  const std::string fifo = std::string(path) + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::string> names = {target().nameOfFile(path)};
  if (target().isWindows()) {
    names.insert(names.end(), {"NUL", "C:\\windows\\win.ini"});
  } else {
    names.insert(names.end(), {"/dev/null", fifo});
  }
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    Reply reply = open(name);
    EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", name),
                                  boxLine("Bad parameters for port", name)}));
    EXPECT_EQ(reply.status, 0);
    // After the refusal there must be no port to write to, so put has to show its own box, and the
    // close that follows has to show one too.
    reply = host().call("put " + hex("HELLO"));
    EXPECT_EQ(reply.boxes,
              Boxes{boxLine("Problem writing to serial port", "")});
    reply = close();
    EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  }
  std::ifstream file(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content);
  unlink(fifo.c_str());
  unlink(path);
}

// VBA passes vbNullString, and a String never assigned, as a null pointer.
TEST_F(EndToEnd, NullStringsCountAsEmpty) {
  Reply reply = host().call("open null " + hex("x"));
  EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", ""),
                                boxLine("Bad parameters for port", "")}));
  EXPECT_EQ(reply.status, 0);

  EXPECT_SUCCEEDS(
      host().call("open " + hex(target().portFor(terminal_)) + " null"));
  // A null mode acts like the empty one: the port opens without hardware flow control.
  EXPECT_EQ(terminal_.terminalSettings().c_cflag & CRTSCTS, 0u);
  EXPECT_SUCCEEDS(host().call("put null"));
  // A null text still sends the line ending alone. Comparing in hex keeps a failure message
  // readable, as both bytes are control characters.
  EXPECT_EQ(hex(terminal_.receive(2)), hex("\r\n"));

  reply = host().call("message " + hex("Lamp on") + " null");
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Lamp on", "")});
  EXPECT_EQ(reply.status, 1);
  // The status was 1 just before, so this also shows that crash sets it to 0 when both of its
  // strings are null.
  reply = host().call("crash null null");
  EXPECT_EQ(reply.boxes, Boxes{boxLine("", "")});
  EXPECT_EQ(reply.status, 0);

  terminal_.send("7\r");
  // The getnum shows no box and leaves the status at the 0 that crash set.
  reply = host().call("getnum null");
  EXPECT_TRUE(reply.boxes.empty());
  EXPECT_EQ(reply.status, 0);
}

// A reply left in the line by an earlier program is not this one's.
TEST_F(EndToEnd, InputThatArrivedBeforeTheOpenIsDiscarded) {
  const std::string port = target().portFor(terminal_);
  // This line is sent before the open on purpose. If it were kept, getnum would meet it first
  // instead of the number sent after the open.
  terminal_.send("VOVIDI,Simulated Multimeter SIM-1,0001,1.0\r\n");
  EXPECT_SUCCEEDS(open(port));
  terminal_.send("+4.2E+00\r\n");
  const Reply reply = host().call("getnum");
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(reply.boxes.empty()) << reply.boxes.front();
  EXPECT_EQ(reply.status, 1);
  ASSERT_FALSE(reply.results.empty());
  // The number is printed with 17 significant digits, enough to tell any two doubles apart, so 4.2
  // shows its nearest binary value.
  EXPECT_EQ(reply.results[0], "4.2000000000000002");
}

// A program's own terminal is not left raw behind it.
TEST_F(EndToEnd, CloseGivesTheTerminalBackTheSettingsItHad) {
  if (target().isWindows()) {
    GTEST_SKIP() << "a Windows port keeps the settings it was given";
  }
  const termios before = terminal_.terminalSettings();
  EXPECT_SUCCEEDS(openTerminal("R"));
  // The terminal must have left line mode here; otherwise equal settings after the close could
  // mean that the open had changed nothing.
  ASSERT_EQ(terminal_.terminalSettings().c_lflag & ICANON, 0u);
  EXPECT_SUCCEEDS(close());
  const termios after = terminal_.terminalSettings();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // c_cc holds VMIN and VTIME besides the control characters, so the read timing has to come back
  // too.
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST_F(EndToEnd, TheWindowsLibraryCarriesItsVersionRecord) {
  if (!target().isWindows()) {
    GTEST_SKIP() << "only the Windows builds have a version resource";
  }
  const Reply reply = host().call("version");
  // Boxes and Results are the same vector type, so either name can hold the six expected strings.
  EXPECT_EQ(reply.results, (Boxes{"1.0.1.4", "1.0.1.4", "VOVIDI01.DLL",
                                  "1.0.1.4", "1.0.1.4", "VOVIDI01.DLL"}));
}

} // namespace
