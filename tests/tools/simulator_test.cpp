// The simulated instrument, from a host's end of its terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/simulator.h"

namespace {

// The array's size counts the closing zero byte, so the tests ask for sizeof kIdentity - 1, which
// is 44 bytes with the CR LF.
const char kIdentity[] = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0\r\n";

// The process ID keeps test runs at the same time apart. Within one process the same stem gives
// the same path again, so each use has to clear it away for the next.
std::string temporaryPath(const char *stem) {
  return std::string("/tmp/") + stem + "-" + std::to_string(getpid());
}

TEST(Simulator, AnswersTheBuiltInCommands) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  host.send("*IDN?\r\n");
  EXPECT_EQ(host.receive(sizeof kIdentity - 1), kIdentity);

  const std::regex reading(R"([+-]\d\.\d{8}E[+-]\d\d\r\n)");
  std::set<std::string> readings;
  for (int i = 0; i < 3; ++i) {
    host.send("MEAS:VOLT?\r\n");
    // A reading has 17 bytes: sign, digit, point, eight decimals, E, sign, two exponent digits, CR
    // and LF.
    const std::string reply = host.receive(17);
    EXPECT_TRUE(std::regex_match(reply, reading)) << reply;
    readings.insert(reply);
  }
  EXPECT_EQ(readings.size(), 3u) << "the reading should vary";

  host.send("*RST\r\n");
  // *RST is known but has no reply, so both the silence and the empty error output matter: an
  // unknown command would be silent too, but reported.
  EXPECT_EQ(host.receive(1, 300), "");
  EXPECT_EQ(simulator.errors(), "");
}

TEST(Simulator, TakesLinesEndedByCrLfOrCrLfAndIgnoresEmptyOnes) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  for (const char *ending : {"\r", "\n", "\r\n", "\n\n\r\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(ending)));
    host.send(std::string("*IDN?") + ending);
    // Asking for 100 bytes, more than the 44 of one reply, lets a second reply show up. "\r\n"
    // must count as one line end, and the empty lines in "\n\n\r\r" must bring nothing.
    EXPECT_EQ(host.receive(100, 300), kIdentity);
  }
  EXPECT_EQ(simulator.errors(), "");
}

TEST(Simulator, AnswersNothingToAnUnknownCommandAndSaysSo) {
  Simulator simulator;
  HostTerminal host(simulator.devicePath());
  // The known command sent behind the unknown one shows that the simulator carries on, and that
  // its reply is the first thing to arrive.
  host.send("VOLT:DC 3\r\n*IDN?\r\n");
  EXPECT_EQ(host.receive(100, 300), kIdentity);
  EXPECT_EQ(simulator.errors(), "vovidi-sim: unknown command 'VOLT:DC 3'\n");
}

TEST(Simulator, AnswersFromAUserTableInstead) {
  const std::string path = temporaryPath("vovidi-table");
  // The stream is a temporary, closed at the end of this statement, so the whole table is on disk
  // before the simulator starts. A tab with nothing after it, as for OUTP ON, makes a command that
  // is accepted without a reply.
  std::ofstream(path) << "# a power supply\n"
                      << "\n"
                      << "*IDN?\tACME,PSU-2,42,2.1\n"
                      << "OUTP ON\t\n"
                      << "CURR?\t+5.0E-01\n";
  Simulator simulator({"--table", path});
  HostTerminal host(simulator.devicePath());
  // MEAS:VOLT? is built in but not in this table, and it has to be unknown here: a table replaces
  // the built-in commands and does not add to them.
  host.send("*IDN?\rOUTP ON\rCURR?\rMEAS:VOLT?\r");
  EXPECT_EQ(host.receive(100, 300), "ACME,PSU-2,42,2.1\r\n+5.0E-01\r\n");
  EXPECT_EQ(simulator.errors(), "vovidi-sim: unknown command 'MEAS:VOLT?'\n");
  unlink(path.c_str());
}

TEST(Simulator, RefusesAMalformedTableNamingTheLine) {
  const std::string path = temporaryPath("vovidi-bad-table");
  std::ofstream(path) << "# fine\n*IDN?\tX\nno tab here\n";
  Simulator simulator({"--table", path});
  EXPECT_EQ(simulator.devicePath(), "");
  // These tests pass 0 to stop where the simulator ends by itself, and a signal number where the
  // test has to end it. Exit status 2 is the one for a refused start.
  EXPECT_EQ(simulator.stop(0), 2);
  // Comment lines count in the line number: the faulty line is the third of the file, though only
  // the second that is no comment.
  EXPECT_NE(simulator.errors().find(path + ":3: expected command<TAB>reply"),
            std::string::npos)
      << simulator.errors();
  unlink(path.c_str());
}

TEST(Simulator, StopsCleanlyOnASignalAndRemovesItsLink) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string link = temporaryPath("vovidi-link");
    Simulator simulator({"--link", link});
    // readlink adds no closing zero, so the array starts out zeroed and its last byte is kept out
    // of reach.
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(target, simulator.devicePath());
    EXPECT_EQ(simulator.stop(signal), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "link left behind";
  }
}

// --link replaces only a link that an earlier run left behind; whatever else
// stands at the path is kept, and the simulator refuses to start.
TEST(Simulator, LinkReplacesOnlyAStaleLinkToAPseudoTerminal) {
  struct Case {
    const char *what;
    // Puts the case's object at the path. An ASSERT in one of these functions leaves only that
    // function; the lstat check after the call is what stops the test if nothing was made.
    void (*make)(const std::string &path);
    bool replaced;
  };
  const Case cases[] = {
      {"stale link to a pseudo-terminal",
       [](const std::string &path) {
         // The number need not belong to any terminal, since it is the link's target text that
         // marks it as left behind.
         ASSERT_EQ(symlink("/dev/pts/9999", path.c_str()), 0);
       },
       true},
      {"regular file",
       [](const std::string &path) { std::ofstream(path) << "keep me\n"; },
       false},
      {"link to a file",
       [](const std::string &path) {
         ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
       },
       false},
      {"link to a pseudo-terminal's folder",
       [](const std::string &path) {
         // Starts like a pseudo-terminal's path but has no number after it, so a check of the
         // prefix alone would wrongly replace this link.
         ASSERT_EQ(symlink("/dev/pts/", path.c_str()), 0);
       },
       false},
      {"directory",
       [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temporaryPath("vovidi-link-case");
    c.make(path);
    struct stat before {};
    // lstat looks at the object itself and not at what a link leads to; its inode number is
    // compared later to show that a refused start left the same object in place.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    Simulator simulator({"--link", path});
    if (c.replaced) {
      char target[256] = {};
      ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
      EXPECT_EQ(target, simulator.devicePath());
      EXPECT_EQ(simulator.stop(SIGTERM), 0);
      EXPECT_NE(access(path.c_str(), F_OK), 0) << "link left behind";
      unlink(path.c_str());
    } else {
      EXPECT_EQ(simulator.devicePath(), "");
      EXPECT_EQ(simulator.stop(0), 2);
      EXPECT_NE(simulator.errors().find("cannot link " + path +
                                        ": something else is there"),
                std::string::npos)
          << simulator.errors();
      struct stat after {};
      ASSERT_EQ(lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
      // unlink does not remove a directory and rmdir removes nothing else, so calling both clears
      // the path whichever case made it.
      unlink(path.c_str());
      rmdir(path.c_str());
    }
  }
}

TEST(Simulator, LeavesALinkAloneThatIsNoLongerItsOwn) {
  const std::string path = temporaryPath("vovidi-link-moved");
  Simulator simulator({"--link", path});
  ASSERT_NE(simulator.devicePath(), "");
  // Swaps the link while the simulator runs. At its end it must look at where the link leads now,
  // and not just remove whatever has the name it was given.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
  EXPECT_EQ(simulator.stop(SIGTERM), 0);
  char target[256] = {};
  EXPECT_GT(readlink(path.c_str(), target, sizeof target - 1), 0)
      << "someone else's link removed";
  EXPECT_STREQ(target, "/etc/hostname");
  unlink(path.c_str());
}

TEST(Simulator, NamesWhyATableCannotBeRead) {
  const std::string missing = temporaryPath("vovidi-no-table");
  const std::string folder = temporaryPath("vovidi-table-folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The two cases fail at different steps: a missing file cannot be opened, while Linux lets a
  // directory be opened for reading and refuses the read itself.
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": cannot be read: No such file or directory"},
      {folder, folder + ": cannot be read: Is a directory"},
  };
  for (const auto &[path, reason] : cases) {
    SCOPED_TRACE(path);
    Simulator simulator({"--table", path});
    EXPECT_EQ(simulator.devicePath(), "");
    EXPECT_EQ(simulator.stop(0), 2);
    EXPECT_NE(simulator.errors().find(reason), std::string::npos)
        << simulator.errors();
  }
  rmdir(folder.c_str());
}

TEST(Simulator, WarnsOfADuplicateCommandAndKeepsTheFirstReply) {
  const std::string path = temporaryPath("vovidi-twice-table");
  std::ofstream(path) << "*IDN?\tFIRST\nMEAS?\t1\n*IDN?\tSECOND\n";
  Simulator simulator({"--table", path});
  HostTerminal host(simulator.devicePath());
  host.send("*IDN?\r");
  EXPECT_EQ(host.receive(100, 300), "FIRST\r\n");
  EXPECT_EQ(simulator.errors(),
            "vovidi-sim: " + path +
                ":3: duplicate command '*IDN?' ignored (first on line 1)\n");
  unlink(path.c_str());
}

// --baud and --frame set the pace: one byte takes its start bit, data bits,
// parity bit and stop bits at the rate. Only the least time a reply can
// take is checked, which a loaded machine never makes shorter; each bound
// lies above what the pace would be with the option ignored.
TEST(Simulator, PacesTheBytesAtTheBaudRateAndFrameGiven) {
  const std::string identity = kIdentity;
  struct Case {
    std::vector<std::string> arguments;
    double bitsPerByte;
    double baud;
  };
  // Bits per byte are start, data, parity and stop: 1+8+0+1 = 10 when no frame is given, 1+8+1+2 =
  // 12 for 8E2 and 1+7+1+2 = 11 for 7o2, whose small letter must be taken too.
  const Case cases[] = {
      {{"--baud", "1200"}, 10, 1200},
      {{"--baud", "2400", "--frame", "8E2"}, 12, 2400},
      {{"--baud", "1200", "--frame", "7o2"}, 11, 1200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Simulator simulator(c.arguments);
    HostTerminal host(simulator.devicePath());
    const auto started = std::chrono::steady_clock::now();
    host.send("*IDN?\r\n");
    EXPECT_EQ(host.receive(identity.size()), identity);
    const double took = std::chrono::duration<double>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    // The 7 bytes of the command are paced as well as the 44 of the reply, 51 in all. For 8E2 at
    // 2400 baud the bound is 51 * 12 / 2400 = 0.255 s; ten bits a byte would give about 0.213 s
    // and fail.
    const double bytes = static_cast<double>(identity.size() + 7);
    EXPECT_GE(took, bytes * c.bitsPerByte / c.baud);
  }
}

TEST(Simulator, RefusesABaudRateOrFrameAsTheLibraryDoes) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--baud", "12"}, "mode: bad value '12' for baud (50 to 4000000)"},
      {{"--baud", "9600 frame=7E1"},
       "--baud '9600 frame=7E1' is not one value"},
      {{"--frame", "8N1.5"},
       "mode: bad value '8N1.5' for frame (1.5 stop bits only with 5 data "
       "bits)"},
      {{"--frame", "9N1"}, "bad value '9N1' for frame"},
      {{"--frame", "7E1", "--frame", "8N1"}, "--frame given twice"},
  };
  for (const auto &[arguments, reason] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    Simulator simulator(arguments);
    EXPECT_EQ(simulator.devicePath(), "");
    EXPECT_EQ(simulator.stop(0), 2);
    EXPECT_NE(simulator.errors().find(reason), std::string::npos)
        << simulator.errors();
  }
}

TEST(Simulator, OnceStopsWhenTheHostCloses) {
  Simulator simulator({"--once"});
  {
    // The inner block closes the host's end before stop is called, and that close is what has to
    // end the simulator, with status 0.
    HostTerminal host(simulator.devicePath());
    host.send("*IDN?\r\n");
    EXPECT_EQ(host.receive(sizeof kIdentity - 1), kIdentity);
  }
  EXPECT_EQ(simulator.stop(0), 0);
}

// Waiting for a host costs next to nothing, with or without one attached.
TEST(Simulator, DoesNotSpinWhileNobodyTalksToIt) {
  Simulator simulator;
  auto cpuTicks = [&] {
    std::ifstream stat("/proc/" + std::to_string(simulator.pid()) + "/stat");
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 of this file are the process's user and system time in clock ticks. Reading
    // by white space finds them as long as the command name in field 2 has no space.
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) {
        ticks += std::stol(field);
      }
    }
    return ticks;
  };
  const long before = cpuTicks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    HostTerminal host(simulator.devicePath());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // The limit is a fifth of a second of processor time over about two seconds, one without a host
  // and one with. At 100 ticks a second that is 20 ticks, where a busy loop would use about 200.
  EXPECT_LT(cpuTicks() - before, sysconf(_SC_CLK_TCK) / 5);
}

} // namespace
