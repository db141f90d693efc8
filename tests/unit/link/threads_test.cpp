// A host that calls from several threads at once: LabVIEW's parallel loops,
// a Python worker thread reading while the main thread closes the port.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "tests/unit/link/link_test.h"

namespace {

// "L", digits, "E": one line as the instrument below sends it.
bool isWholeLine(const std::string &line) {
  return line.size() >= 3 && line.front() == 'L' && line.back() == 'E' &&
         line.find_first_not_of("0123456789", 1) == line.size() - 1;
}

class ThreadsTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    openPort();
  }
};

TEST_F(ThreadsTest, CallsFromSeveralThreadsAreServedOneAtATime) {
  std::string sent;
  for (int n = 0; n < 2000; ++n) {
    sent += "L" + std::to_string(n) + "E\r";
  }
  platform().arriveNow(sent);
  constexpr int kRounds = 300;

  std::vector<std::string> lines;
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      lines.push_back(get(80));
    }
  });
  std::thread writer([] {
    for (int i = 0; i < kRounds; ++i) {
      SerPut("PING");
    }
  });
  std::thread reopener([] {
    for (int i = 0; i < kRounds; ++i) {
      SerClose();
      SerOpen("COM1", i % 2 == 0 ? "x" : "r");
    }
  });
  std::atomic<bool> done{false};
  std::thread poller([&] {
    do {
      const int32_t status = SerOK();
      EXPECT_TRUE(status == 0 || status == 1) << status;
    } while (!done);
  });
  reader.join();
  writer.join();
  reopener.join();
  done = true;
  poller.join();

  // A line read while no port was open is empty; every other is whole.
  for (const std::string &line : lines) {
    EXPECT_TRUE(line.empty() || isWholeLine(line)) << line;
  }
  for (const std::string &request : platform().writes) {
    EXPECT_EQ(request, "PING\r\n");
  }
  for (const fake::Box &shown : boxes()) {
    EXPECT_TRUE(shown.text == "Timed out waiting for serial input" ||
                shown.text == "Problem writing to serial port")
        << shown.text;
  }
}

// The status is atomic: a thread may poll it while another waits for a
// byte, and never waits for the turn to do so.
TEST_F(ThreadsTest, StatusAnswersWhileAnotherThreadHoldsTheTurn) {
  vovidi::serInstrument.status = 1;
  vovidi::platform::beginCall();
  std::atomic<int32_t> seen{-1};
  std::thread poller([&] { seen = SerOK(); });
  poller.join();
  vovidi::platform::endCall();
  EXPECT_EQ(seen.load(), 1);
}

// A box shown from within a call comes back into the library on the same
// thread; so may a host's window procedure run by the box's message loop.
TEST_F(ThreadsTest, ACallFromWithinACallOnTheSameThreadGoesAhead) {
  vovidi::platform::beginCall();
  SerCrash("Lamp failed", "");
  SerPut("*RST");
  vovidi::platform::endCall();
  EXPECT_EQ(boxes(), Boxes{box("Lamp failed")});
  EXPECT_EQ(SerOK(), 1);
}

TEST_F(ThreadsTest, ASecondThreadWaitsForTheCallUnderWay) {
  vovidi::platform::beginCall();
  std::atomic<bool> finished{false};
  std::thread other([&] {
    SerPut("*RST");
    finished = true;
  });
  // However long the first call takes, the other waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(finished.load());
  EXPECT_TRUE(platform().writes.empty());
  vovidi::platform::endCall();
  other.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(platform().writes, std::vector<std::string>{"*RST\r\n"});
  ASSERT_TRUE(vovidi::platform::tryBeginCall()) << "the turn was given back";
  vovidi::platform::endCall();
}

} // namespace
