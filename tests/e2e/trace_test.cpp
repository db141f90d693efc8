// The trace of the real libraries, switched on by the environment.
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/trace_lines.h"

namespace {

using Boxes = std::vector<std::string>;

// From the calendar clock the trace reads: time() reads a coarser copy of it,
// a tick behind, and would put a call made in the first milliseconds of a
// second after the moment read here.
std::string localSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

class Trace : public ::testing::Test {
protected:
  void TearDown() override {
    target().forgetPorts();
    unlink(path_.c_str());
    unlink((path_ + ".1").c_str());
  }
  Target &target() { return Target::current(); }

  std::unique_ptr<HostProcess> tracedHost(const std::string &path,
                                          std::vector<std::string> more = {}) {
    more.push_back("VOVIDI01_TRACE=" + target().nameOfFile(path));
    return target().startHost(more);
  }

  static Reply open(HostProcess &host, const std::string &port) {
    return host.call("open " + hex(port) + " " + hex("x"));
  }

  // A refused open, a query and its reply, a number; each reply as the
  // host got it.
  std::vector<Reply> exchange(HostProcess &host, const std::string &port) {
    std::vector<Reply> replies;
    replies.push_back(open(host, target().absentPort()));
    replies.push_back(open(host, port));
    replies.push_back(host.call("put " + hex("*IDN?")));
    EXPECT_EQ(terminal_.receive(7), "*IDN?\r\n");
    terminal_.send("ACME,DMM\r\n");
    replies.push_back(host.call("get 80"));
    replies.push_back(host.call("put " + hex("MEAS?")));
    EXPECT_EQ(terminal_.receive(7), "MEAS?\r\n");
    terminal_.send("+1.5E+00\r");
    replies.push_back(host.call("getnum"));
    return replies;
  }

  const std::string path_ =
      "/tmp/vovidi-trace-" + std::to_string(getpid()) + ".log";
  PseudoTerminal terminal_;
};

TEST_F(Trace, AQueryAReplyANumberATimeOutAndARefusedOpenEachLeaveTheirLine) {
  const std::string port = target().portFor(terminal_);
  const std::string absent = target().absentPort();
  const std::string start = localSecond();
  const auto host = tracedHost(path_);
  (void)exchange(*host, port);
  const Reply timedOut = host->call("getchar " + hex("#"));
  EXPECT_EQ(timedOut.results, (std::vector<std::string>{"0", hex("#")}));
  EXPECT_EQ(host->call("close").status, 1);
  const std::string end = localSecond();

  const std::vector<TraceLine> lines = traceLines(path_);
  const std::vector<std::string> calls = {
      // Why it did not open, in the same words on every platform.
      "SerOpen port=" + quoted(absent) +
          " mode=\"x\" -> reason=\"no such port\" box=\"Can't open comm "
          "port\" caption=" +
          quoted(absent) +
          " box=\"Bad parameters for port\" caption=" + quoted(absent),
      "SerOpen port=" + quoted(port) + " mode=\"x\"",
      "SerPut text=\"*IDN?\" -> sent=7 \"*IDN?\\r\\n\"",
      "SerGet size=80 -> line=8 \"ACME,DMM\" end=\"\\r\"",
      "SerPut text=\"MEAS?\" -> sent=7 \"MEAS?\\r\\n\"",
      "SerGetNum -> skipped=1 \"\\n\" line=8 \"+1.5E+00\" end=\"\\r\" "
      "value=1.5",
      "SerGetChar -> count=0 box=\"Timed out waiting for serial input\" "
      "caption=\"\"",
      "SerClose",
  };
  const std::vector<int> statuses = {0, 1, 1, 1, 1, 1, 0, 1};
  ASSERT_EQ(lines.size(), calls.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].call, calls[i]);
    EXPECT_EQ(lines[i].status, statuses[i]);
    EXPECT_GE(lines[i].second, start);
    EXPECT_LE(lines[i].second, end);
    EXPECT_EQ(lines[i].processId, lines[0].processId);
  }
  // Under Wine the process has a Windows id of its own.
  if (!target().isWindows()) {
    EXPECT_EQ(lines[0].processId, std::to_string(host->pid()));
  }
  EXPECT_GT(lines[6].tookMs, 9000);
  EXPECT_LE(lines[6].tookMs, 11000);
  EXPECT_LT(lines[1].tookMs, 5000);
}

// Whether this kernel's pseudo-terminals take seven data bits with parity:
// recent ones keep them at 8N1 and refuse the record.
bool pseudoTerminalTakes7E1(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  bool took = false;
  if (fd >= 0 && tcgetattr(fd, &t) == 0) {
    const termios before = t;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB;
    took = tcsetattr(fd, TCSANOW, &t) == 0;
    (void)tcsetattr(fd, TCSANOW, &before);
  }
  if (fd >= 0) {
    (void)::close(fd);
  }
  return took;
}

// The box names no setting; the trace names the one the port did not take
// and what it keeps, read back from the port, and the rest of the line is
// set.
TEST_F(Trace, ASettingThePortDoesNotTakeIsNamedWithWhatItKeeps) {
  if (pseudoTerminalTakes7E1(terminal_.terminalPath())) {
    GTEST_SKIP() << "this kernel's pseudo-terminals take 7E1";
  }
  const std::string port = target().portFor(terminal_);
  const auto host = tracedHost(path_);
  const Reply refused =
      host->call("open " + hex(port) + " " + hex("baud=19200 frame=7E1"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.boxes, Boxes{boxLine("Bad parameters for port", port)});
  EXPECT_EQ(terminal_.terminalInputRate(), 19200u) << "the rate is taken";
  EXPECT_EQ(host->call("close").status, 1);

  const std::vector<TraceLine> lines = traceLines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].call,
            "SerOpen port=" + quoted(port) +
                " mode=\"baud=19200 frame=7E1\" -> reason=\"frame 7E1 not "
                "taken: the port keeps 8N1\" box=\"Bad parameters for port\" "
                "caption=" +
                quoted(port));
}

TEST_F(Trace, UnsetEmptyOrSetAfterTheFirstCallNothingIsWritten) {
  const std::string port = target().portFor(terminal_);
  for (const std::vector<std::string> &environment :
       {std::vector<std::string>{}, {"VOVIDI01_TRACE="}}) {
    SCOPED_TRACE(environment.empty() ? "unset" : "empty");
    const auto host = target().startHost(environment);
    const std::size_t descriptors = host->openDescriptors();
    EXPECT_EQ(host->call("close").status, 0);
    // Too late: the variable counts at the first call.
    EXPECT_EQ(host->call("setenv " + hex("VOVIDI01_TRACE") + " " +
                         hex(target().nameOfFile(path_)))
                  .status,
              -1);
    (void)exchange(*host, port);
    EXPECT_EQ(host->call("close").status, 1);
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << path_ << " was written";
    EXPECT_EQ(host->otherOutput(), "");
    if (!target().isWindows()) {
      EXPECT_EQ(host->openDescriptors(), descriptors);
    }
  }
}

// As a VBA macro does with SetEnvironmentVariableA: the DLL reads the
// process's own environment, not the copy its C runtime took at start.
TEST_F(Trace, AVariableTheHostSetsForItselfBeforeItsFirstCallCounts) {
  const auto host = target().startHost();
  EXPECT_EQ(host->call("setenv " + hex("VOVIDI01_TRACE") + " " +
                       hex(target().nameOfFile(path_)))
                .status,
            -1);
  EXPECT_EQ(host->call("close").status, 0);
  const std::vector<TraceLine> lines = traceLines(path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].call,
            "SerClose box=\"Problem closing serial port\" caption=\"\"");
}

// A file that cannot be opened or written, and anything but a regular file
// or standard error: a FIFO without a reader
// would hold the first call for ever, and a terminal (a serial device one
// character off) would send the trace down its line.
TEST_F(Trace, AFileThatFailsOrIsNoFileIsGivenUpOnceAndChangesNoCall) {
  const std::string port = target().portFor(terminal_);
  // Under Wine the one report is a debug string, shown by its channel.
  const std::vector<std::string> debugStrings = {"WINEDEBUG=-all,+debugstr"};
  auto untracedHost = target().startHost(debugStrings);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<Reply> untraced = exchange(*untracedHost, port);
  const auto untracedTook = std::chrono::steady_clock::now() - started;
  untracedHost.reset(); // and the port with it
  const std::string fifo = "/tmp/vovidi-trace-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PseudoTerminal device;
  const std::string devicePort =
      target().isWindows() ? target().portFor(device) : device.terminalPath();
  const std::string notAFile =
      target().isWindows() ? "a character device (a port, NUL or CON), not a "
                             "regular file"
                           : "a character device, not a regular file";
  struct Case {
    std::string trace; // as the host names it
    std::string report;
  };
  const Case cases[] = {
      {target().nameOfFile("/tmp/vovidi-trace-missing-" +
                           std::to_string(getpid()) + "/trace.log"),
       "VOVIDI01 trace: cannot open "},
      // A regular file that takes no line: it wants a number.
      {target().nameOfFile("/proc/self/clear_refs"),
       "VOVIDI01 trace: cannot write "},
      {target().nameOfFile(fifo), target().isWindows()
                                      ? "a pipe, not a regular file"
                                      : "a FIFO, not a regular file"},
      {devicePort, notAFile},
      {target().isWindows() ? "NUL" : "/dev/null", notAFile},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    const auto host =
        target().startHost({"VOVIDI01_TRACE=" + c.trace, debugStrings.front()});
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Reply> traced = exchange(*host, port);
    // Nothing waits: not for a reader of the FIFO, nor for a device.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              untracedTook + std::chrono::seconds(1));
    ASSERT_EQ(traced.size(), untraced.size());
    for (std::size_t i = 0; i < traced.size(); ++i) {
      EXPECT_EQ(traced[i].status, untraced[i].status) << i;
      EXPECT_EQ(traced[i].results, untraced[i].results) << i;
      EXPECT_EQ(traced[i].boxes, untraced[i].boxes) << i;
    }
    const std::string &errors = host->otherOutput();
    std::size_t reports = 0;
    for (std::size_t at = errors.find("VOVIDI01 trace: ");
         at != std::string::npos;
         at = errors.find("VOVIDI01 trace: ", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, 1u) << errors;
    EXPECT_NE(errors.find(c.report), std::string::npos) << errors;
    EXPECT_NE(errors.find("; the trace is given up"), std::string::npos)
        << errors;
  }
  EXPECT_EQ(device.receive(1, 500), "") << "the trace went to the device";
  unlink(fifo.c_str());
}

// Each line goes out in one write to a file opened for appending, so the
// lines of two processes never mix, however long.
TEST_F(Trace, TwoProcessesShareOneFileLineByLine) {
  constexpr int kCallsEach = 20;
  const std::string texts[] = {std::string(6000, 'A'), std::string(6000, 'B')};
  auto host = [&](const std::string &text) {
    const auto traced = tracedHost(path_);
    for (int i = 0; i < kCallsEach; ++i) {
      traced->call("message " + hex(text) + " " + hex(text.substr(0, 1)));
    }
  };
  auto first = std::async(std::launch::async, host, texts[0]);
  auto second = std::async(std::launch::async, host, texts[1]);
  first.get();
  second.get();

  const std::vector<TraceLine> lines = traceLines(path_);
  EXPECT_EQ(lines.size(), 2u * kCallsEach);
  int seen[2] = {0, 0};
  for (const TraceLine &line : lines) {
    for (int i = 0; i < 2; ++i) {
      const std::string text = texts[i], caption = text.substr(0, 1);
      seen[i] += line.call == "SerMessage text=\"" + text + "\" caption=\"" +
                                  caption + "\" box=\"" + text +
                                  "\" caption=\"" + caption + "\"";
    }
  }
  EXPECT_EQ(seen[0], kCallsEach);
  EXPECT_EQ(seen[1], kCallsEach);
}

// The numbers of the calls "message TAG<n>" in the lines of both files, in
// order, the older file first; every line must be whole and one of them.
std::vector<int> numbersIn(const std::vector<TraceLine> &lines,
                           const std::string &tag) {
  std::vector<int> numbers;
  const std::string start = "SerMessage text=\"" + tag;
  for (const TraceLine &line : lines) {
    if (line.call.compare(0, start.size(), start) == 0) {
      numbers.push_back(std::stoi(line.call.substr(start.size())));
    }
  }
  return numbers;
}

// Past its bound the file becomes NAME.1 and a new one begins, so the trace
// is two files at most, holding the newest lines whole. A process that
// shares the file follows the renaming another made: taking turns call by
// call, and at once, where one may add its line after another's renaming.
TEST_F(Trace, ABoundKeepsTwoFilesOfTheNewestLinesWholeForEveryWriter) {
  constexpr int kBound = 4096;
  const std::string older = path_ + ".1";
  struct Case {
    std::vector<std::string> tags; // one process each
    int callsEach;
    bool atOnce;
  };
  const Case cases[] = {{{"one-"}, 200, false},
                        {{"A-", "B-"}, 150, false},
                        {{"A-", "B-"}, 150, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.tags.size()) +
                 (c.atOnce ? " at once" : " in turn"));
    unlink(path_.c_str());
    unlink(older.c_str());
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      hosts.push_back(
          tracedHost(path_, {"VOVIDI01_TRACE_MAX=" + std::to_string(kBound)}));
    }
    auto call = [&](std::size_t host, int i) {
      hosts[host]->call("message " + hex(c.tags[host] + std::to_string(i)) +
                        " " + hex("x"));
    };
    if (c.atOnce) {
      std::vector<std::future<void>> running;
      for (std::size_t host = 0; host < hosts.size(); ++host) {
        running.push_back(std::async(std::launch::async, [&, host] {
          for (int i = 0; i < c.callsEach; ++i) {
            call(host, i);
          }
        }));
      }
      for (std::future<void> &finished : running) {
        finished.get();
      }
    } else {
      for (int i = 0; i < c.callsEach; ++i) {
        for (std::size_t host = 0; host < hosts.size(); ++host) {
          call(host, i);
        }
      }
    }

    EXPECT_NE(access((path_ + ".2").c_str(), F_OK), 0);
    std::vector<TraceLine> lines = traceLines(older);
    const std::vector<TraceLine> newer = traceLines(path_);
    ASSERT_FALSE(lines.empty());
    ASSERT_FALSE(newer.empty());
    lines.insert(lines.end(), newer.begin(), newer.end());
    struct stat olderFile {
    }, newerFile{};
    ASSERT_EQ(stat(older.c_str(), &olderFile), 0);
    ASSERT_EQ(stat(path_.c_str(), &newerFile), 0);
    // A line is some 110 bytes: NAME.1 was renamed only once full.
    const off_t line = 200;
    const off_t most = kBound + (c.atOnce ? line : 0);
    EXPECT_LE(olderFile.st_size, most);
    EXPECT_LE(newerFile.st_size, most);
    EXPECT_GT(olderFile.st_size, kBound - line);

    // Every line one of the calls; each process's the newest it made, none
    // missing. At once, one process may have made all the newest lines.
    std::size_t traced = 0;
    for (const std::string &tag : c.tags) {
      SCOPED_TRACE(tag);
      const std::vector<int> numbers = numbersIn(lines, tag);
      traced += numbers.size();
      if (numbers.empty() && c.atOnce) {
        continue;
      }
      ASSERT_FALSE(numbers.empty());
      EXPECT_GT(numbers.front(), 0);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers.front() + static_cast<int>(i));
      }
      EXPECT_EQ(numbers.back(), c.callsEach - 1);
    }
    EXPECT_EQ(traced, lines.size());
  }
}

} // namespace
