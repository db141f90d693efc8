// The line a mode string chooses, as the real libraries set the terminal,
// and the line end they send after each command.
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "tests/e2e/end_to_end.h"
#include "tests/support/trace_lines.h"

namespace {

using Boxes = std::vector<std::string>;

// A pseudo-terminal keeps every setting but the frame's size and parity:
// its driver forces CS8 and clears PARENB. So a frame with a parity bit or
// fewer data bits is not taken, and is reported so (the settings box, the
// port kept), while the rest of the line is set as asked.
TEST_F(EndToEnd, OpenSetsTheTerminalToTheChosenLine) {
  struct Case {
    const char *mode;
    bool taken;
    std::uint32_t rate;
    tcflag_t frame; // CSIZE, PARENB, CSTOPB, CRTSCTS
    tcflag_t softwareFlow;
  };
  const Case cases[] = {
      {"x baud=115200 frame=8N1 handshake=none", true, 115200, CS8, 0},
      {"x baud=19200 frame=8N1 handshake=xon", true, 19200, CS8, IXON | IXOFF},
      {"x baud=300 frame=8N2", true, 300, CS8 | CSTOPB, 0},
      {"x baud=1200 handshake=cts", true, 1200, CS8 | CRTSCTS, 0},
      {"R", true, 9600, CS8 | CRTSCTS, 0},
      {"x", true, 9600, CS8, 0},
      {"x baud=19200 frame=7E1 handshake=xon", false, 19200, CS8, IXON | IXOFF},
  };
  const std::string port = target().portFor(terminal_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const Reply reply = open(port, c.mode);
    if (c.taken) {
      EXPECT_SUCCEEDS(reply);
    } else {
      EXPECT_EQ(reply.boxes, Boxes{boxLine("Bad parameters for port", port)});
      EXPECT_EQ(reply.status, 0);
    }
    const termios applied = terminal_.terminalSettings();
    EXPECT_EQ(terminal_.terminalInputRate(), c.rate);
    EXPECT_EQ(terminal_.terminalOutputRate(), c.rate);
    EXPECT_EQ(applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), c.frame);
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF | IXANY), c.softwareFlow);
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_SUCCEEDS(close());
  }
}

// A rate the terminal interface has no constant for. The Linux library
// sets it through the kernel's own record. Wine 8 sets a rate its table
// does not name as 38400 baud with a custom divisor, which a
// pseudo-terminal has not, and its SetCommState succeeds; the record read
// back says 38400, so the Windows libraries report the settings as not
// taken, and keep the port open, as for any refused setting. qemu-user
// does not translate the kernel's own record (TCSETS2), so under it the
// ARM builds cannot set the rate, and say so the same way.
TEST_F(EndToEnd, ARateWithNoSpeedConstantIsSetOrReportedAsNotTaken) {
  const std::string port = target().portFor(terminal_);
  const Reply reply = open(port, "x baud=250000");
  if (!target().isWindows() && !target().isEmulated()) {
    EXPECT_SUCCEEDS(reply);
    EXPECT_EQ(terminal_.terminalInputRate(), 250000u);
    EXPECT_EQ(terminal_.terminalOutputRate(), 250000u);
  } else {
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.boxes, Boxes{boxLine("Bad parameters for port", port)});
  }
  EXPECT_SUCCEEDS(close());
}

TEST_F(EndToEnd, PutEndsEachCommandWithTheModesLineEnd) {
  struct Case {
    const char *mode;
    const char *sent;
  };
  for (const Case c : {Case{"x eol=lf", "*IDN?\n"}, Case{"x eol=cr", "*IDN?\r"},
                       Case{"x eol=none", "*IDN?"}}) {
    SCOPED_TRACE(c.mode);
    EXPECT_SUCCEEDS(openTerminal(c.mode));
    EXPECT_SUCCEEDS(host().call("put " + hex("*IDN?")));
    EXPECT_EQ(hex(terminal_.receive(std::strlen(c.sent))), hex(c.sent));
    EXPECT_SUCCEEDS(close());
  }
}

// A mode that does not read opens nothing: the settings box alone, status
// 0, and why in the trace.
TEST_F(EndToEnd, AModeThatDoesNotReadOpensNothingAndTracesWhy) {
  const std::string path =
      "/tmp/vovidi-line-" + std::to_string(getpid()) + ".log";
  struct Case {
    std::string mode;
    std::string reason;
  };
  const Case cases[] = {
      {"x baud=fast", "mode: bad value 'fast' for baud (50 to 4000000)"},
      {"x baudrate=9600", "mode: unknown key 'baudrate'"},
      {"x baud=9600 baud=19200", "mode: baud given twice"},
      {"x baud=9600" + std::string(289, ' '), "mode: longer than 256 bytes"},
  };
  const std::string port = target().portFor(terminal_);
  {
    const auto traced =
        target().startHost({"VOVIDI01_TRACE=" + target().nameOfFile(path)});
    for (const Case &c : cases) {
      SCOPED_TRACE(c.mode.substr(0, 30));
      const Reply reply = traced->call("open " + hex(port) + " " + hex(c.mode));
      EXPECT_EQ(reply.boxes, Boxes{boxLine("Bad parameters for port", port)});
      EXPECT_EQ(reply.status, 0);
      // Nothing was opened: closing has nothing to release.
      EXPECT_EQ(traced->call("close").status, 0);
    }
  }
  const std::vector<TraceLine> lines = traceLines(path);
  unlink(path.c_str());
  ASSERT_EQ(lines.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(lines[2 * i].call.find("reason=" + quoted(cases[i].reason)),
              std::string::npos)
        << lines[2 * i].call;
  }
}

} // namespace
