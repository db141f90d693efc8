// Command lines on the wire, through the real library.
#include <chrono>
#include <future>

#include "tests/e2e/end_to_end.h"

namespace {

using Boxes = std::vector<std::string>;

TEST_F(EndToEnd, PutSendsEachTextByteForByteThenCrLf) {
  EXPECT_SUCCEEDS(openTerminal());
  for (const std::string &text :
       {std::string("*IDN?"), std::string(""), std::string("MEAS\r\n"),
        std::string("\x01\x7F\x80\xFF"), std::string("\x1A\x11\x13")}) {
    SCOPED_TRACE(hex(text));
    EXPECT_SUCCEEDS(host().call("put " + hex(text)));
    const std::string expected = text + "\r\n";
    EXPECT_EQ(hex(terminal_.receive(expected.size())), hex(expected));
  }
}

TEST_F(EndToEnd, PutSendsAMegabyteWholeAndInOrder) {
  EXPECT_SUCCEEDS(openTerminal());
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('!' + i % 90);
  }
  const std::string expected = text + "\r\n";
  // The instrument end reads while the library writes, as a device would.
  auto received = std::async(std::launch::async, [&] {
    return terminal_.receive(expected.size(), 30'000);
  });
  EXPECT_SUCCEEDS(host().call("put " + hex(text)));
  const std::string got = received.get();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "bytes differ";
}

// The instrument end stops reading: the line fills and the device takes no
// more, part of the way into the text.
TEST_F(EndToEnd, PutToADeviceThatStopsTakingBytesEndsAfterTheWait) {
  EXPECT_SUCCEEDS(openTerminal());
  const std::string text(1 << 20, 'A');
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = host().call("put " + hex(text));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem writing to serial port", "")});
  EXPECT_EQ(reply.status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(8900));
  EXPECT_LE(waited, std::chrono::milliseconds(12500));
  // What did go out is the start of the text, in order.
  const std::string got = terminal_.receive(text.size(), 500);
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(got, text.substr(0, got.size()));
}

TEST_F(EndToEnd, PutWithNoPortOpenShowsOneBox) {
  Reply reply = host().call("put " + hex("*RST"));
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem writing to serial port", "")});
  EXPECT_EQ(reply.status, 0);

  EXPECT_SUCCEEDS(openTerminal());
  EXPECT_SUCCEEDS(close());
  reply = host().call("put " + hex("*RST"));
  EXPECT_EQ(reply.boxes, Boxes{boxLine("Problem writing to serial port", "")});
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(terminal_.receive(1, 200), "");
}

} // namespace
