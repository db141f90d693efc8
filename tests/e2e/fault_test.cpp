// Faults and long runs through the real library.
#include <future>
#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/simulator.h"

namespace {

using Boxes = std::vector<std::string>;
using Results = std::vector<std::string>;

std::string hashOf(const std::string &bytes) {
  ByteHash hash;
  hash.add(bytes);
  return hash.text();
}

TEST_F(EndToEnd, AnyPortNameIsHandedOnAndCaptionsTheBoxes) {
  for (const std::string &name : {std::string(10'000, 'A'), std::string(""),
                                  std::string("COM\x80\xE9\xFF")}) {
    SCOPED_TRACE(name.size());
    const Reply reply = open(name);
    EXPECT_EQ(reply.boxes, (Boxes{boxLine("Can't open comm port", name),
                                  boxLine("Bad parameters for port", name)}));
    EXPECT_EQ(reply.status, 0);
  }
}

TEST_F(EndToEnd, OpeningAndClosingAThousandTimesLeaksNothing) {
  const std::string port = target().portFor(terminal_);
  EXPECT_SUCCEEDS(open(port));
  EXPECT_SUCCEEDS(close());
  const std::size_t before = host().openDescriptors();
  ASSERT_GT(before, 0u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(open(port).status, 1) << "open " << i;
    ASSERT_EQ(close().status, 1) << "close " << i;
  }
  EXPECT_EQ(host().openDescriptors(), before);
}

// Wine turns every read request into a call to its server, and qemu-user
// translates every instruction, so those builds take a tenth of the stream:
// a megabyte there, ten where the build runs natively.
std::size_t streamBytes() {
  const Target &target = Target::current();
  return target.isWindows() || target.isEmulated() ? 1'000'000 : 10'000'000;
}

TEST_F(EndToEnd, ALongStreamArrivesLineByLineWhole) {
  EXPECT_SUCCEEDS(openTerminal());
  // Lines of every length from 1 to 98 bytes, of every byte that a host can
  // see in a line after its first: all but CR, LF and NUL.
  std::string stream, expectedLines;
  std::size_t lines = 0;
  std::uint32_t noise = 12345;
  while (stream.size() < streamBytes()) {
    const std::size_t length = 1 + lines % 98;
    std::string line(1, static_cast<char>('A' + lines % 26));
    while (line.size() < length) {
      noise = noise * 1103515245u + 12345u;
      const char byte = static_cast<char>(noise >> 24);
      if (byte != '\r' && byte != '\n' && byte != '\0') {
        line += byte;
      }
    }
    stream += line + (lines % 2 == 0 ? "\r\n" : "\n");
    expectedLines += line + "\n";
    ++lines;
  }
  auto sent = std::async(std::launch::async, [&] { terminal_.send(stream); });
  const Reply reply =
      host().call("drain " + std::to_string(lines) + " 100", 600);
  sent.get();
  EXPECT_TRUE(reply.boxes.empty());
  EXPECT_EQ(reply.results,
            (Results{std::to_string(expectedLines.size() - lines),
                     hashOf(expectedLines)}));
}

TEST_F(EndToEnd, AfterTheInstrumentGoesTheHostClosesAndOpensAnother) {
  EXPECT_SUCCEEDS(openTerminal());
  terminal_.closeInstrumentEnd();
  EXPECT_SUCCEEDS(close());
  PseudoTerminal another;
  EXPECT_SUCCEEDS(open(target().portFor(another)));
  another.send("OK\r");
  EXPECT_EQ(host().call("get 10").results,
            (Results{hex("OK"), "terminated", "guards-intact"}));
}

// The instrument is switched off and on again under the same name: the host
// hears of the gap, closes, and opens the same name again.
TEST_F(EndToEnd, AnInstrumentSwitchedOffAndOnIsOpenedAgainByName) {
  const std::string link = "/tmp/vovidi-instrument-" + std::to_string(getpid());
  std::string port;
  {
    Simulator first({"--link", link});
    port = target().portFor(link);
    EXPECT_SUCCEEDS(open(port));
    EXPECT_SUCCEEDS(host().call("put " + hex("*IDN?")));
    EXPECT_EQ(host().call("get 80").results[0],
              hex("VOVIDI,Simulated Multimeter SIM-1,0001,1.0"));
  }
  const Reply gone = host().call("put " + hex("*IDN?"));
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.boxes, Boxes{boxLine("Problem writing to serial port", "")});
  EXPECT_SUCCEEDS(close());

  Simulator second({"--link", link});
  EXPECT_SUCCEEDS(open(port));
  EXPECT_SUCCEEDS(host().call("put " + hex("*IDN?")));
  EXPECT_EQ(host().call("get 80").results[0],
            hex("VOVIDI,Simulated Multimeter SIM-1,0001,1.0"));
}

} // namespace
