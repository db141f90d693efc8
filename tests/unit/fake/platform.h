// A scripted platform for the unit tests: devices that exist or not, bytes
// that arrive at given times, requests that fail, and a clock that moves
// only when the library waits, so that every 10-second wait costs nothing.
// One script and record here; the seam's concerns each in a file of their
// own (device.cpp, process.cpp, environment.cpp, trace_sink.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/device.h"

namespace fake {

struct Box {
  std::string text;
  std::string caption;
  std::int64_t shownAtMs; // on the elapsed time
  std::int32_t statusWhenShown;
  // Shown to close itself after this many seconds; none for a box that
  // waits for its OK.
  std::optional<std::uint32_t> closesAfterSeconds = std::nullopt;
  bool operator==(const Box &other) const {
    return text == other.text && caption == other.caption;
  }
};

// The box as a test expects it; when it came does not count.
inline Box box(const std::string &text, const std::string &caption = "") {
  return Box{text, caption, 0, 0};
}

// Someone sets the system clock: at the elapsed time given, the calendar
// clock moves by the step.
struct ClockStep {
  std::int64_t atElapsedMs;
  std::int64_t stepMs;
};

struct Arrival {
  enum class Kind {
    Byte,       // the byte, from the elapsed time atMs on
    Silence,    // nothing until a wait has run out on it
    FailedRead, // one read request fails
  };
  std::int64_t atMs;
  unsigned char byte;
  Kind kind = Kind::Byte;
  // A silence that a wait ran out on ends with the next read request, which
  // still finds nothing.
  bool waitedOut = false;
};

// What the platform was asked to do, as a line such as "open COM1".
using Calls = std::vector<std::string>;

// Where the platform's wait for input sleeps.
enum class InputWait {
  // In waitForInput, until whatever ends the wait first (a byte, the clock
  // set, the deadline), while reads return at once: as on Linux.
  BesideTheRead,
  // In the read, for its first byte, as the Windows platform sets each
  // read's wait (at most a second, never past the deadline), not woken by
  // the clock being set; with no device, waitForInput sleeps in the Windows
  // platform's slices.
  InTheRead,
};

inline void PrintTo(InputWait wait, std::ostream *os) {
  *os << (wait == InputWait::BesideTheRead ? "waits beside the read"
                                           : "waits in the read");
}

// A server on the fake network, listening at "HOST:PORT" (the host as the
// port's name gives it, an IPv6 address without its brackets).
struct Server {
  // Bytes on their way to the client, each chunk from the elapsed time
  // given on.
  std::deque<std::pair<std::int64_t, std::string>> toClient;
  // The test's server: answers each send, with what that send handed over.
  std::function<void(Server &, const std::string &sent)> answer;
  // The peer closes at that elapsed time, once the client has taken what
  // came before.
  std::optional<std::int64_t> closesAtMs;
  std::size_t takesAtMost = SIZE_MAX; // of each send
  // A peer that never lets the socket run dry: once what was said before
  // has been taken, and until floodsUntilMs, each receive finds its buffer
  // full of these bytes over and over, and the look takes a millisecond of
  // the elapsed time, as a look at a real socket takes some.
  std::string flood;
  std::int64_t floodsUntilMs = 0;
  std::size_t floodOffset = 0; // where the next receive goes on in flood
  // Record: each send as the socket took it, and whether the client closed.
  std::vector<std::string> sends;
  bool closedByClient = false;

  void say(const std::string &bytes, std::int64_t atMs = 0) {
    toClient.emplace_back(atMs, bytes);
  }
  std::string received() const {
    std::string all;
    for (const std::string &sent : sends) {
      all += sent;
    }
    return all;
  }
};

struct Platform {
  // Script.
  // The network's servers; an address with none refuses as the refusal says.
  std::map<std::string, Server> servers;
  std::string connectRefusal = "connection refused";
  std::set<std::string> presentDevices = {"COM1"};
  // Why a serial port that is not present is refused, and why a `sim:`
  // port is.
  std::string serialRefusal = "no such port";
  std::string simulationRefusal = "meter.yaml:3: devices: no device";
  bool settingsRefused = false;
  // Data bits a device refuses in any line, keeping the line it last took.
  std::set<int> dataBitsRefused;
  // What a refusing device says it holds instead, and its own words.
  vovidi::platform::LineRefusal lineRefusal;
  bool timeoutsRefused = false;
  bool closeFails = false;
  // Why DTR, RTS and break requests are refused; empty: they are taken.
  std::string lineControlRefusal;
  // Why only a break's start is refused, as by a device server that does
  // not confirm it; empty: it is taken.
  std::string breakStartRefusal;
  std::deque<Arrival> input;   // taken one byte per read request
  std::set<int> failingWrites; // 1-based numbers of writeSome calls
  std::int64_t outputHeldUntilMs = 0;
  std::int64_t outputHeldAfterEachWriteMs = 0; // a slow device
  std::size_t largestWrite = SIZE_MAX; // bytes taken per writeSome at most
  InputWait inputWait = InputWait::BesideTheRead;
  // The trace's variables, files that refuse to open or to be renamed to
  // NAME.1, and the number of the trace write (1-based) from which every
  // one fails.
  std::optional<std::string> traceVariable;
  std::optional<std::string> traceMaxVariable;
  std::set<std::string> unopenableFiles;
  std::set<std::string> unrenamableFiles;
  int traceWritesFailFrom = 0;
  bool hasStandardError = true;
  // The box policy's variable, and a system that can show no box (no
  // desktop): each box asked for is recorded all the same.
  std::optional<std::string> boxesVariable;
  bool boxesCannotBeShown = false;

  // Clocks. Only waits move time on: a wait for input to the next arrival,
  // the next clock step or its deadline, whichever comes first (a read that
  // waits, to the next arrival or the end of its own wait); a wait for
  // output by a step. The calendar clock is what the library reads; the
  // elapsed time is what really passed, and bytes arrive on it.
  std::int64_t nowMs = 1'700'000'000'000;
  std::int64_t elapsedMs = 1'700'000'000'000;
  std::vector<ClockStep> clockSteps;
  // What another thread does while the library waits (a cancel, say): run
  // each time the clock moves on, with the elapsed time then.
  std::function<void(std::int64_t elapsedMs)> meanwhile;
  std::int64_t outputWaitStepMs = 100;

  // Record.
  Calls calls;
  std::vector<Box> boxes;
  // Where set, each box is handed here instead of recorded: the fuzz target
  // checks boxes as they come, without strings made for each one.
  void (*boxShown)(const char *text, const char *caption) = nullptr;
  std::vector<std::string> writes; // the bytes each writeSome took
  int writeCalls = 0;
  int readRequests = 0;
  // The trace: the contents of each file it appended to (NAME.1 the one
  // before NAME), standard error's trace lines, what it reported, and how
  // often it asked the system anything (the variables apart, which are
  // counted on their own).
  std::map<std::string, std::string> files;
  std::string standardError;
  std::vector<std::string> traceProblems;
  // The lines told without a box, and how often the box policy's variable
  // was read.
  std::vector<std::string> linesWithoutBox;
  int boxesVariableReads = 0;
  int traceVariableReads = 0;
  int traceSystemRequests = 0;
  int traceWrites = 0;
  int openTraceFiles = 0;
  bool inTraceTurn = false; // between beginTraceLine and endTraceLine

  void advance(std::int64_t ms);
  void arriveNow(const std::string &bytes);
  void arriveAt(std::int64_t atMs, const std::string &bytes);
  void arriveAt(std::int64_t atMs, unsigned char byte);
  void silence();
  void failRead();
  // The elapsed time of the first clock step after now, if it comes before
  // `until`; else `until`.
  std::int64_t nextClockStep(std::int64_t until) const;
  std::string bytesLeft() const;
};

// The process the fake trace names.
inline constexpr std::uint32_t kProcessId = 4711;

// The one platform the library sees; reset before every test.
Platform &platform();
void reset();
// Deletes the devices the library left open (device.cpp).
void closeLeftOpen();

} // namespace fake
