// A host that calls from several threads at once, through the real library:
// LabVIEW's parallel loops, a Python worker thread reading while the main
// thread closes the port.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using Boxes = std::vector<std::string>;

// One reader, one writer, one thread that closes and opens the port again
// and again, one that polls the status, for a few seconds against an
// instrument that keeps talking: the host survives, every call returns, and
// every line read is one the instrument sent (or the tail of one whose
// start an open discarded), every command went out whole.
TEST_F(EndToEnd, CallsFromSeveralThreadsAreServedOneAtATime) {
  // Between a close and the next open the terminal has the settings it had
  // before: raw, so that it does not echo the instrument's lines back.
  const int fd = ::open(terminal_.terminalPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(fd, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  ::close(fd);
  const std::string port = target().portFor(terminal_);
  EXPECT_SUCCEEDS(open(port));
  std::atomic<bool> done{false};
  std::thread instrument([&] {
    for (long n = 0; !done; ++n) {
      terminal_.send("L" + std::to_string(n) + "E\r");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string received;
  std::thread drain([&] {
    while (!done) {
      received += terminal_.receive(4096, 100);
    }
  });
  const Reply reply = host().call("threads 3 " + hex(port));
  done = true;
  instrument.join();
  drain.join();

  ASSERT_EQ(reply.results.size(), 6u);
  const auto count = [&](int i) { return std::stol(reply.results[i]); };
  EXPECT_GT(count(0), 0) << "lines read";
  EXPECT_EQ(count(1), 0) << "lines the instrument never sent";
  EXPECT_GT(count(2), 0) << "commands sent";
  EXPECT_GT(count(3), 0) << "opens";
  EXPECT_GT(count(4), 0) << "status polls";
  EXPECT_EQ(count(5), 0) << "status neither 0 nor 1";
  const std::string command = "PING\r\n";
  ASSERT_EQ(received.size() % command.size(), 0u) << received;
  for (std::size_t at = 0; at < received.size(); at += command.size()) {
    ASSERT_EQ(received.substr(at, command.size()), command) << "at " << at;
  }
  for (const std::string &box : reply.boxes) {
    EXPECT_TRUE(box == boxLine("Timed out waiting for serial input", "") ||
                box == boxLine("Problem writing to serial port", ""))
        << box;
  }
}

TEST_F(EndToEnd, StatusAnswersAtOnceWhileAnotherThreadWaitsForAByte) {
  // The host asks for the status a second after the other thread's call
  // began: the call is still waiting then.
  EXPECT_SUCCEEDS(openTerminal("x wait=2"));
  const Reply reply = host().call("okwhilewaiting");
  ASSERT_EQ(reply.results.size(), 1u);
  EXPECT_LT(std::stol(reply.results[0]), 1'000'000);
  EXPECT_EQ(reply.boxes,
            Boxes{boxLine("Timed out waiting for serial input", "")});
}

} // namespace
