// Bytes, lines and numbers from the wire, through the real library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/trace_lines.h"

namespace {

using Boxes = std::vector<std::string>;
using Results = std::vector<std::string>;

// A double as the test host reports it: its 64 bits in hex.
std::string bitsOf(double value) {
  unsigned long long bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

class Receiving : public EndToEnd {
protected:
  void SetUp() override {
    EndToEnd::SetUp();
    EXPECT_SUCCEEDS(openTerminal());
  }
};

TEST_F(Receiving, GetCharDeliversEveryByteValueUnchanged) {
  std::string all;
  for (int value = 0; value < 256; ++value) {
    all += static_cast<char>(value);
  }
  terminal_.send(all);
  for (int value = 0; value < 256; ++value) {
    const Reply reply = host().call("getchar -");
    ASSERT_EQ(reply.results, (Results{"1", hex(all.substr(value, 1))}));
    ASSERT_TRUE(reply.boxes.empty());
  }
}

// More than 9 and at most 10 seconds of the calendar clock, with the port
// open and with none, timed by the host from its call into the library to
// the box; the only margin is what the machine added to a plain sleep as
// long beside it, and for a box window, the longer of the times the library
// took to ask for one just before and just after.
TEST_F(EndToEnd, GetCharTimesOutAfterTenSecondsOfSilence) {
  for (const bool portOpen : {true, false}) {
    SCOPED_TRACE(portOpen ? "port open" : "no port");
    if (portOpen) {
      EXPECT_SUCCEEDS(openTerminal());
    } else {
      EXPECT_SUCCEEDS(close());
    }
    const double boxBefore = boxSeconds();
    const Reply reply = host().call("beside 10 getchar " + hex("#"));
    EXPECT_EQ(reply.results, (Results{"0", hex("#")}));
    EXPECT_EQ(reply.boxes,
              Boxes{boxLine("Timed out waiting for serial input", "")});
    EXPECT_EQ(reply.status, 0);
    const double margin = reply.late + std::max(boxBefore, boxSeconds());
    EXPECT_GT(reply.waited, 9.0);
    EXPECT_LE(reply.waited, 10.0 + margin)
        << "a plain sleep beside it ended " << reply.late << " s late";
  }
}

// A wait the mode string chooses lasts that long on the steady clock,
// whatever whole second it starts in: never less (but for the millisecond a
// Windows read's time-out counts in), and within a fifth of a second over
// it beyond what the machine added to a plain sleep beside it and to a box.
// Unlike a wait on the calendar clock, which ends at a whole second, this
// one has no slack: the tenths of a millisecond of the call's own work
// before and after the wait, and of the host starting the sleep beside it,
// fall on top of it, well within that fifth.
TEST_F(EndToEnd, GetCharTimesOutAfterTheWaitTheModeChose) {
  EXPECT_SUCCEEDS(openTerminal("x wait=1.5"));
  const double boxBefore = boxSeconds();
  const Reply reply = host().call("beside 1.5 getchar " + hex("#"));
  EXPECT_EQ(reply.results, (Results{"0", hex("#")}));
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
  EXPECT_EQ(reply.status, 0);
  const double systemWaitUnit = target().isWindows() ? 0.001 : 0.0;
  const double margin = reply.late + std::max(boxBefore, boxSeconds());
  EXPECT_GE(reply.waited, 1.5 - systemWaitUnit);
  EXPECT_LE(reply.waited, 1.7 + margin)
      << "a plain sleep beside it ended " << reply.late << " s late";
  EXPECT_SUCCEEDS(close());
}

// The wait ends when the calendar clock reaches ten whole seconds after the
// one it started in: a byte shortly before that is taken, one shortly after
// it is left for the next call. The end is worked out from where the trace
// says the call began, so that a call that reached the library late moves
// the end, not what is tested. An attempt whose byte did not land on its
// side of the end is made again: one sent after it (the test's own sleep
// ended late), or, for the byte after it, one sent sooner after it than a
// plain sleep beside the call ended late, since the library wakes up to
// give up no sooner than the machine lets it.
TEST_F(Receiving, GetCharTakesAByteThatArrivesAtTheVeryEndOfTheWait) {
  using namespace std::chrono;
  const std::string path =
      "/tmp/vovidi-end-of-wait-" + std::to_string(getpid()) + ".log";
  host_ = target().startHost({"VOVIDI01_TRACE=" + target().nameOfFile(path)});
  EXPECT_SUCCEEDS(openTerminal());
  struct Case {
    milliseconds fromTheEnd;
    bool taken;
  };
  for (const Case &c :
       {Case{milliseconds(-400), true}, Case{milliseconds(800), false}}) {
    SCOPED_TRACE(c.fromTheEnd.count());
    std::ostringstream missed;
    bool tested = false;
    for (int attempt = 0; attempt < 5 && !tested; ++attempt) {
      // Started just after a second begins, the call reaches the library in
      // the same second when the machine keeps up.
      while (
          duration_cast<milliseconds>(system_clock::now().time_since_epoch()) %
              1000 >
          milliseconds(50)) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      const auto planned = time_point_cast<seconds>(system_clock::now()) + 10s;
      auto reply = std::async(std::launch::async, [&] {
        return host().call("beside 10 getchar -");
      });
      std::this_thread::sleep_until(planned + c.fromTheEnd);
      const auto sending = system_clock::now();
      terminal_.send("Z");
      const auto sent = system_clock::now();
      const Reply got = reply.get();
      const std::vector<TraceLine> lines = traceLines(path);
      ASSERT_FALSE(lines.empty());
      const TraceLine &traced = lines.back();
      ASSERT_EQ(traced.call.rfind("SerGetChar", 0), 0u) << traced.call;
      const auto began = startOf(traced);
      const auto end = time_point_cast<seconds>(began) + 10s;
      const auto returned =
          began + duration_cast<system_clock::duration>(
                      duration<double, std::milli>(traced.tookMs));
      const auto late =
          duration_cast<system_clock::duration>(duration<double>(got.late));
      const bool onItsSide = c.taken ? sent < end : sending > end + late;
      if (!onItsSide) {
        missed << "attempt " << attempt << ": the byte went "
               << duration_cast<milliseconds>(sending - end).count()
               << " ms after the end (the call began "
               << duration_cast<milliseconds>(began - planned + 10s).count()
               << " ms into its second; a plain sleep ended "
               << duration_cast<milliseconds>(late).count() << " ms late)\n";
        if (got.results[0] == "0") {
          EXPECT_EQ(host().call("getchar -").results, (Results{"1", hex("Z")}));
        }
        continue;
      }
      tested = true;
      if (c.taken) {
        EXPECT_EQ(got.results, (Results{"1", hex("Z")}));
        EXPECT_TRUE(got.boxes.empty());
        EXPECT_LE(returned - sent, 1s);
      } else {
        EXPECT_EQ(got.results[0], "0");
        EXPECT_EQ(got.boxes,
                  Boxes{boxLine("Timed out waiting for serial input", "")});
        EXPECT_EQ(host().call("getchar -").results, (Results{"1", hex("Z")}));
      }
    }
    EXPECT_TRUE(tested) << missed.str();
  }
  host_.reset();
  unlink(path.c_str());
}

TEST_F(Receiving, AQueryAndItsNumericReply) {
  EXPECT_SUCCEEDS(host().call("put " + hex("MEAS:VOLT?")));
  EXPECT_EQ(terminal_.receive(12), "MEAS:VOLT?\r\n");
  terminal_.send("+1.23456789E+00\r\n");
  const Reply reply = host().call("getnum");
  EXPECT_EQ(reply.status, 1);
  ASSERT_EQ(reply.results.size(), 2u);
  EXPECT_EQ(reply.results[1], bitsOf(1.23456789));
}

TEST_F(Receiving, AnInstrumentGoneMidLineEndsTheLineWithATimeOut) {
  // The bytes must be read before the far end goes: a hang-up flushes what
  // the terminal still holds. The wait outlasts that pause.
  EXPECT_SUCCEEDS(openTerminal("x wait=4"));
  auto line =
      std::async(std::launch::async, [&] { return host().call("get 80"); });
  terminal_.send("12");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  terminal_.closeInstrumentEnd();
  const Reply reply = line.get();
  EXPECT_EQ(reply.results, (Results{hex("12"), "terminated", "guards-intact"}));
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
  EXPECT_EQ(reply.status, 0);
}

TEST_F(Receiving, GetReadsLinesByTheLineRules) {
  struct Case {
    std::string input;
    int size;
    std::string line;
  };
  terminal_.send("\xFF\x81"
                 "AB\r"
                 "A\x01"
                 "B\r\n"
                 "ABCDEF\r"
                 "ABC\x01\xFF"
                 "DE\r");
  // A line cut by the buffer goes on in the next call, byte for byte.
  for (const Case &c :
       {Case{"", 80, "AB"},
        Case{"", 80,
             "A\x01"
             "B"},
        Case{"", 4, "ABC"}, Case{"", 4, "DEF"}, Case{"", 4, "ABC"},
        Case{"", 80,
             "\x01\xFF"
             "DE"}}) {
    SCOPED_TRACE(c.line);
    const Reply reply = host().call("get " + std::to_string(c.size));
    EXPECT_EQ(reply.results,
              (Results{hex(c.line), "terminated", "guards-intact"}));
    EXPECT_TRUE(reply.boxes.empty());
  }
}

TEST_F(Receiving, GetNumReadsAReplyAndLeavesItsLineFeed) {
  terminal_.send("\r\n12.5\r\n");
  Reply reply = host().call("getnum");
  EXPECT_EQ(reply.status, 1);
  ASSERT_EQ(reply.results.size(), 2u);
  EXPECT_EQ(reply.results[1], bitsOf(12.5));
  reply = host().call("getchar -");
  EXPECT_EQ(reply.results, (Results{"1", hex("\n")}));
}

TEST_F(Receiving, GetNumReportsTextThatIsNoNumber) {
  terminal_.send("abc\r");
  const Reply reply = host().call("getnum");
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Problem converting string to number", "abc")});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.results, (Results{"0", bitsOf(+0.0)}));
}

// A reply longer than a number's 19 bytes is refused whole, and every
// reading after it still answers its own query.
TEST_F(Receiving, GetNumRefusesAReplyTooLongAndReadsTheNextOne) {
  for (const std::string &tooLong :
       {std::string("+1.23456789012345E-03"), std::string(20, '0'),
        std::string("1234567890123456789012345")}) {
    SCOPED_TRACE(tooLong);
    terminal_.send(tooLong + "\r\n12345\r\n");
    Reply reply = host().call("getnum");
    EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem converting string to number",
                                         tooLong.substr(0, 19))});
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.results, (Results{"0", bitsOf(+0.0)}));
    reply = host().call("getnum");
    EXPECT_EQ(reply.status, 1);
    EXPECT_EQ(reply.results, (Results{"12345", bitsOf(12345.0)}));
    EXPECT_EQ(host().call("getchar -").results, (Results{"1", hex("\n")}));
  }
}

// Bytes that are skipped before a line, arriving without end, end the wait
// for the line as silence does.
TEST_F(Receiving, ALineMustStartWithinTenSecondsOfNoise) {
  std::atomic<bool> noisy{true};
  std::thread noise([&] {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (noisy && std::chrono::steady_clock::now() < until) {
      terminal_.send(std::string(64, '\xFF') + std::string(64, '\0'));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const double boxBefore = boxSeconds();
  const Reply reply = host().call("beside 10 get 80");
  noisy = false;
  noise.join();
  EXPECT_EQ(reply.results, (Results{hex(""), "terminated", "guards-intact"}));
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
  EXPECT_GT(reply.waited, 9.0);
  EXPECT_LE(reply.waited, 10.0 + reply.late + std::max(boxBefore, boxSeconds()))
      << "a plain sleep beside it ended " << reply.late << " s late";
}

TEST_F(Receiving, GetNumTakesThePointUnderADecimalCommaLocale) {
  const Reply set = host().call("locale");
  if (set.results != Results{"comma"}) {
    GTEST_SKIP() << "no locale with a decimal comma here";
  }
  terminal_.send("12.5\r");
  const Reply reply = host().call("getnum");
  EXPECT_EQ(reply.status, 1);
  ASSERT_EQ(reply.results.size(), 2u);
  EXPECT_EQ(reply.results[1], bitsOf(12.5));
}

} // namespace
