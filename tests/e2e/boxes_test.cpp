// The box policy of the real libraries, set by VOVIDI01_BOXES: each box
// closes itself, or there is none, and the status goes as when the user
// clicks OK. Only the Windows builds make windows; on Linux every box is a
// line on standard error in every mode, and the variable is read all the
// same.
#include <future>
#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/trace_lines.h"

namespace {

using Boxes = std::vector<std::string>;

// What the watching host added to a call's results.
struct Watched {
  int windowsMade = -1;
  std::vector<long long> appearMs, openMs, latenessMs;
};

Watched watchedIn(const Reply &reply) {
  Watched watched;
  for (const std::string &word : reply.results) {
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (equals == std::string::npos) {
      continue;
    }
    const long long value = std::stoll(word.substr(equals + 1));
    if (name == "windows") {
      watched.windowsMade = static_cast<int>(value);
    } else if (name == "appear") {
      watched.appearMs.push_back(value);
    } else if (name == "open") {
      watched.openMs.push_back(value);
    } else if (name == "late") {
      watched.latenessMs.push_back(value);
    }
  }
  return watched;
}

class BoxPolicy : public ::testing::Test {
protected:
  void TearDown() override {
    target().forgetPorts();
    unlink(tracePath_.c_str());
  }
  Target &target() { return Target::current(); }

  static std::string boxes(const std::string &policy) {
    return "VOVIDI01_BOXES=" + policy;
  }

  // Each box of the reply was on the screen for the seconds asked, give or
  // take half a second, and later by no more than a timer beside it in the
  // same message loop came late, whatever it took to appear; under Wine
  // every box is a window.
  void expectClosedAfter(const Reply &reply, long long seconds) {
    const Watched watched = watchedIn(reply);
    if (!target().isWindows()) {
      EXPECT_EQ(watched.windowsMade, 0);
      return;
    }
    ASSERT_EQ(watched.openMs.size(), reply.boxes.size());
    for (std::size_t i = 0; i < watched.openMs.size(); ++i) {
      EXPECT_GE(watched.openMs[i], seconds * 1000 - 500);
      EXPECT_LE(watched.openMs[i],
                seconds * 1000 + 500 + std::max(0LL, watched.latenessMs[i]));
    }
  }

  const std::string tracePath_ =
      "/tmp/vovidi-boxes-" + std::to_string(getpid()) + ".log";
};

// A failure with no port, an open, a message, a failure the host reports:
// the same boxes and statuses whether the box waits for the user (whom the
// test host plays), closes itself or is never made.
TEST_F(BoxPolicy, TheStatusAndTheBoxesTextsAreTheSameInEveryMode) {
  PseudoTerminal terminal;
  const std::string port = target().portFor(terminal);
  const std::vector<std::string> calls = {
      "close", "open " + hex(port) + " " + hex("x"),
      "message " + hex("Calibrate now") + " " + hex("Lab 3"),
      "crash " + hex("Lamp failed") + " " + hex(""), "close"};
  std::vector<Reply> shown;
  {
    const auto host = target().startHost({boxes("show")});
    for (const std::string &call : calls) {
      shown.push_back(host->call(call));
    }
  }
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(shown[3].boxes, Boxes{boxLine("Lamp failed", "")});
  const std::vector<int> statuses = {0, 1, 1, 0, 1};
  for (const char *policy : {"timeout=1", "off"}) {
    SCOPED_TRACE(policy);
    const auto host = target().startWatchingHost({boxes(policy)});
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].substr(0, 8));
      const Reply reply = host->call(calls[i]);
      EXPECT_EQ(reply.status, statuses[i]);
      EXPECT_EQ(shown[i].status, statuses[i]);
      EXPECT_EQ(reply.boxes, shown[i].boxes);
      if (std::string(policy) == "off") {
        EXPECT_EQ(watchedIn(reply).windowsMade, 0);
      } else {
        expectClosedAfter(reply, 1);
      }
    }
  }
}

// Unattended, a host waiting on an instrument that never answers finishes
// by itself: the wait, then the box, 2 seconds under Wine and a
// line on Linux; with no box, it shows no window, and the trace holds the
// box's text.
TEST_F(BoxPolicy, AReadThatTimesOutFinishesByItselfWithStatusZero) {
  PseudoTerminal silent[2];
  const std::string ports[2] = {target().portFor(silent[0]),
                                target().portFor(silent[1])};
  const std::string traces[2] = {tracePath_ + ".timeout", tracePath_ + ".off"};
  const char *policies[2] = {"timeout=2", "off"};
  auto run = [&](int i) {
    const auto host = target().startWatchingHost(
        {boxes(policies[i]),
         "VOVIDI01_TRACE=" + target().nameOfFile(traces[i])});
    EXPECT_EQ(
        host->call("open " + hex(ports[i]) + " " + hex("x wait=1")).status, 1);
    std::vector<Reply> replies = {host->call("beside 1 getchar " + hex("#"))};
    replies.push_back(host->call("close"));
    return replies;
  };
  auto closing = std::async(std::launch::async, run, 0);
  auto off = std::async(std::launch::async, run, 1);
  const std::vector<Reply> replies[2] = {closing.get(), off.get()};

  // The wait is the second chosen, give or take a tick, and at most a second
  // more, as without a policy; a box that closes itself adds its time to
  // appear and its 2 seconds on the screen.
  const Boxes timedOut = {boxLine("Timed out waiting for serial input", "")};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(policies[i]);
    const Reply &read = replies[i][0];
    EXPECT_EQ(read.results[0], "0");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.boxes, timedOut);
    EXPECT_EQ(replies[i][1].status, 1);
    const std::vector<TraceLine> lines = traceLines(traces[i]);
    unlink(traces[i].c_str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].call, "SerGetChar -> count=0 box=\"Timed out waiting "
                             "for serial input\" caption=\"\"");
    EXPECT_EQ(lines[1].status, 0);
    const Watched watched = watchedIn(read);
    double boxMs = 0, lateMs = 0;
    if (i == 0 && target().isWindows()) {
      expectClosedAfter(read, 2);
      ASSERT_EQ(watched.openMs.size(), 1u);
      ASSERT_EQ(watched.appearMs.size(), 1u);
      boxMs = static_cast<double>(watched.appearMs[0] + watched.openMs[0]);
      lateMs = static_cast<double>(std::max(0LL, watched.latenessMs[0]));
    } else {
      EXPECT_EQ(watched.windowsMade, 0);
    }
    RecordProperty(std::string(policies[i]) + " took ms",
                   std::to_string(lines[1].tookMs));
    RecordProperty(std::string(policies[i]) + " box open ms",
                   std::to_string(boxMs));
    // What the machine added to a plain sleep of the wait's length beside
    // it is the machine's, not the library's.
    const double sleepLateMs = std::max(0.0, read.late) * 1000;
    EXPECT_GE(lines[1].tookMs, 900 + boxMs);
    EXPECT_LE(lines[1].tookMs, 2000 + boxMs + lateMs + sleepLateMs)
        << "a plain sleep beside it ended " << read.late << " s late";
  }
}

// A box is counted from when it is on the screen: one the system is slow to
// show (held here by the watching host between its activation and its
// showing, as the first box of a fresh Wine desktop is) stays its seconds
// all the same.
TEST_F(BoxPolicy, ABoxSlowToAppearStaysItsSecondsOnTheScreen) {
  constexpr long long kHeldMs = 1500;
  const auto host = target().startWatchingHost({boxes("timeout=2")});
  EXPECT_EQ(host->call("holdboxes 0 " + std::to_string(kHeldMs)).status, -1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Reply reply = host->call("close");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
    expectClosedAfter(reply, 2);
    const Watched watched = watchedIn(reply);
    if (target().isWindows()) {
      ASSERT_EQ(watched.appearMs.size(), 1u);
      EXPECT_GE(watched.appearMs[0], kHeldMs);
    }
  }
}

// A box whose window is made but not shown within the 10 seconds a box may
// take to appear is closed unseen, and told as its line.
TEST_F(BoxPolicy, ABoxThatNeverAppearsIsClosedAndToldAsItsLine) {
  const auto host = target().startWatchingHost({boxes("timeout=2")});
  EXPECT_EQ(host->call("holdboxes 11000 0").status, -1);
  const Reply reply = host->call("close");
  EXPECT_EQ(reply.status, 0);
  const std::string line = boxLine("Problem closing serial port", "");
  // Under Wine the box as the watching host saw it made active, then the
  // line.
  const Boxes expected = target().isWindows() ? Boxes{line, line} : Boxes{line};
  EXPECT_EQ(reply.boxes, expected);
}

// With no display to show a box on, as a service or a session without a
// desktop, each box is told as its line, as with "off", and the status goes
// the same way. Wine says what it misses on standard error too; only the
// boxes' lines count here.
TEST_F(BoxPolicy, ABoxThatCannotBeShownIsToldAsItsLine) {
  const std::vector<std::string> calls = {
      "close", "message " + hex("Calibrate now") + " " + hex("Lab 3"),
      "crash " + hex("Lamp failed") + " " + hex("")};
  const Boxes expected[] = {{boxLine("Problem closing serial port", "")},
                            {boxLine("Calibrate now", "Lab 3")},
                            {boxLine("Lamp failed", "")}};
  std::vector<Reply> told;
  {
    const auto host = target().startHost({boxes("off")});
    for (const std::string &call : calls) {
      told.push_back(host->call(call));
    }
  }
  for (const char *policy : {"show", "timeout=2"}) {
    SCOPED_TRACE(policy);
    const auto host = target().startHost({boxes(policy), "DISPLAY="});
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].substr(0, 8));
      const Reply reply = host->call(calls[i]);
      EXPECT_EQ(reply.boxes, expected[i]);
      EXPECT_EQ(told[i].boxes, expected[i]);
      EXPECT_EQ(reply.status, told[i].status);
    }
  }
}

TEST_F(BoxPolicy, AValueThatNamesNoPolicyIsToldOnceAndTheBoxesAreShown) {
  const auto host = target().startHost({boxes("sometimes")});
  const Reply first = host->call("close");
  const Reply second =
      host->call("message " + hex("Calibrate now") + " " + hex(""));
  EXPECT_EQ(first.boxes, Boxes{boxLine("Problem closing serial port", "")});
  EXPECT_EQ(second.boxes, Boxes{boxLine("Calibrate now", "")});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  const std::string report =
      "VOVIDI01 boxes: VOVIDI01_BOXES=\"sometimes\" is none of show, "
      "timeout=N (N seconds, at most 86400) or off; the boxes are shown\n";
  EXPECT_EQ(host->otherOutput(), report);
}

// As a VBA macro does with SetEnvironmentVariableA, before its first call;
// after it, the variable no longer counts.
TEST_F(BoxPolicy, AValueTheHostSetsForItselfCountsBeforeItsFirstCallOnly) {
  const auto setOff = "setenv " + hex("VOVIDI01_BOXES") + " " + hex("off");
  {
    const auto host = target().startWatchingHost({});
    EXPECT_EQ(host->call(setOff).status, -1);
    const Reply reply = host->call("close");
    EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
    EXPECT_EQ(watchedIn(reply).windowsMade, 0);
  }
  const auto host = target().startWatchingHost({boxes("timeout=1")});
  expectClosedAfter(host->call("close"), 1);
  EXPECT_EQ(host->call(setOff).status, -1);
  const Reply reply = host->call("close");
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem closing serial port", "")});
  expectClosedAfter(reply, 1);
  if (target().isWindows()) {
    EXPECT_GT(watchedIn(reply).windowsMade, 0);
  }
}

} // namespace
