// Bytes, lines and numbers from the wire, through the real library.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include "tests/e2e/end_to_end.h"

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

// More than 9 seconds of the calendar clock, with the port open and with
// none; the upper bound leaves room for starting the call.
TEST_F(EndToEnd, GetCharTimesOutAfterTenSecondsOfSilence) {
  for (const bool portOpen : {true, false}) {
    SCOPED_TRACE(portOpen ? "port open" : "no port");
    if (portOpen) {
      EXPECT_SUCCEEDS(openTerminal());
    } else {
      EXPECT_SUCCEEDS(close());
    }
    const auto start = std::chrono::steady_clock::now();
    const Reply reply = host().call("getchar " + hex("#"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.results, (Results{"0", hex("#")}));
    EXPECT_EQ(reply.boxes,
              Boxes{boxLine("Timed out waiting for serial input", "")});
    EXPECT_EQ(reply.status, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(8900));
    EXPECT_LE(waited, std::chrono::milliseconds(11000));
  }
}

// The wait ends when the calendar clock reaches ten whole seconds after the
// one it started in: a byte shortly before that is taken, one shortly after
// it is left for the next call.
TEST_F(Receiving, GetCharTakesAByteThatArrivesAtTheVeryEndOfTheWait) {
  using namespace std::chrono;
  struct Case {
    milliseconds fromTheEnd;
    bool taken;
  };
  for (const Case &c :
       {Case{milliseconds(-400), true}, Case{milliseconds(800), false}}) {
    SCOPED_TRACE(c.fromTheEnd.count());
    // Started just after a second begins, the call's own start lies in the
    // same second of the calendar clock as the one read here. The library
    // reads time(), which follows a coarse clock a tick behind this one:
    // that one must have reached the second too.
    auto justBegun = [] {
      const auto now = system_clock::now();
      return duration_cast<milliseconds>(now.time_since_epoch()) % 1000 <=
                 milliseconds(50) &&
             std::time(nullptr) == system_clock::to_time_t(now);
    };
    while (!justBegun()) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    const auto end = time_point_cast<seconds>(system_clock::now()) + 10s;
    auto reply = std::async(std::launch::async,
                            [&] { return host().call("getchar -"); });
    std::this_thread::sleep_until(end + c.fromTheEnd);
    terminal_.send("Z");
    const auto sent = steady_clock::now();
    const Reply got = reply.get();
    if (c.taken) {
      EXPECT_EQ(got.results, (Results{"1", hex("Z")}));
      EXPECT_TRUE(got.boxes.empty());
      EXPECT_LE(steady_clock::now() - sent, 1s);
    } else {
      EXPECT_EQ(got.results[0], "0");
      EXPECT_EQ(got.boxes,
                Boxes{boxLine("Timed out waiting for serial input", "")});
      EXPECT_EQ(host().call("getchar -").results, (Results{"1", hex("Z")}));
    }
  }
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
  // the terminal still holds.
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
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = host().call("get 80");
  const auto waited = std::chrono::steady_clock::now() - start;
  noisy = false;
  noise.join();
  EXPECT_EQ(reply.results, (Results{hex(""), "terminated", "guards-intact"}));
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
  EXPECT_GE(waited, std::chrono::milliseconds(8900));
  EXPECT_LE(waited, std::chrono::milliseconds(11000));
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
