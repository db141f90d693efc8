// The fake serial port: opened by name, read from the scripted arrivals,
// written to the record, each request noted in the calls.
#include <algorithm>
#include <set>

#include "devices/simulated_instrument.h"
#include "platform/serial_port.h"
#include "platform/windows/waits.h"
#include "tests/unit/fake/platform.h"

namespace fake {

namespace {

using vovidi::platform::Deadline;

constexpr int kFirstDeviceNumber = 100;

class Device;
// The devices open now, deleted at the reset when the library left them
// open; and how many were opened since the reset, which numbers them.
std::set<Device *> openDevices;
int devicesOpened = 0;

// When the next read finds something: a byte at its arrival, a failing read
// at once; none while a silence lasts or nothing is scripted.
std::optional<std::int64_t> nextArrivalMs() {
  const Platform &current = platform();
  if (current.input.empty() ||
      current.input.front().kind == Arrival::Kind::Silence) {
    return std::nullopt;
  }
  return std::max(current.input.front().atMs, current.elapsedMs);
}

// A silence lasts until a wait runs out on it.
void endSilenceAtTheDeadline(const Deadline &deadline) {
  Platform &current = platform();
  if (deadline.hasPassed() && !current.input.empty() &&
      current.input.front().kind == Arrival::Kind::Silence) {
    current.input.front().waitedOut = true;
  }
}

// The read of a platform whose reads wait: to its first byte, or to the end
// of the wait its platform gives it, whatever the clock does meanwhile.
void waitInTheRead(const Deadline &deadline) {
  Platform &current = platform();
  const std::int64_t waitMs =
      vovidi::windows_platform::readWaitMs(deadline.millisecondsLeft());
  std::int64_t until = current.elapsedMs + waitMs;
  if (const std::optional<std::int64_t> arrival = nextArrivalMs()) {
    until = std::min(until, *arrival);
  }
  current.advance(until - current.elapsedMs);
  endSilenceAtTheDeadline(deadline);
}

// The line as a call names it: "9600 8N1 dsr", "250000 7M1.5 xon".
std::string lineText(const vovidi::platform::LineSettings &line) {
  using vovidi::platform::StopBits;
  static constexpr const char kParities[] = "NEOMS";
  static constexpr const char *kHandshakes[] = {"dsr", "dsr+cts", "cts", "xon",
                                                "none"};
  const char *stop = line.stopBits == StopBits::One          ? "1"
                     : line.stopBits == StopBits::OneAndHalf ? "1.5"
                                                             : "2";
  return std::to_string(line.baudRate) + " " + std::to_string(line.dataBits) +
         kParities[static_cast<int>(line.parity)] + stop + " " +
         kHandshakes[static_cast<int>(line.handshake)];
}

class Device final : public vovidi::platform::Device {
public:
  Device() : number_(kFirstDeviceNumber + devicesOpened++) {
    openDevices.insert(this);
  }
  ~Device() override { openDevices.erase(this); }

  vovidi::platform::Configured
  configure(const vovidi::platform::LineSettings &line, const Deadline &,
            vovidi::platform::LineRefusal &refusal) override {
    return take("configure ", line, refusal);
  }

  vovidi::platform::Configured
  changeLine(const vovidi::platform::LineSettings &line, const Deadline &,
             vovidi::platform::LineRefusal &refusal) override {
    return take("change line ", line, refusal);
  }

  std::optional<unsigned char> readByte(const Deadline &deadline) override {
    Platform &current = platform();
    ++current.readRequests;
    if (current.inputWait == InputWait::InTheRead) {
      waitInTheRead(deadline);
    }
    if (current.input.empty()) {
      return std::nullopt;
    }
    const Arrival next = current.input.front();
    if (next.kind == Arrival::Kind::FailedRead) {
      current.input.pop_front();
      return std::nullopt;
    }
    if (next.kind == Arrival::Kind::Silence) {
      if (next.waitedOut) {
        current.input.pop_front();
      }
      return std::nullopt;
    }
    if (next.atMs > current.elapsedMs) {
      return std::nullopt;
    }
    current.input.pop_front();
    return next.byte;
  }

  // Moves time straight to whatever ends the wait first (a clock that is set
  // ends only a wait on the calendar clock); where the read has waited,
  // nothing is left to wait for.
  void waitForInput(const Deadline &deadline) override {
    Platform &current = platform();
    if (current.inputWait == InputWait::InTheRead) {
      return;
    }
    const std::int64_t leftMs = deadline.millisecondsLeft();
    std::int64_t until = current.elapsedMs + std::max<std::int64_t>(0, leftMs);
    if (const std::optional<std::int64_t> arrival = nextArrivalMs()) {
      until = std::min(until, *arrival);
    }
    if (deadline.clock() == Deadline::Clock::Calendar) {
      until = current.nextClockStep(until);
    }
    current.advance(until - current.elapsedMs);
    endSilenceAtTheDeadline(deadline);
  }

  std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                       std::size_t length,
                                       const Deadline &) override {
    Platform &current = platform();
    ++current.writeCalls;
    if (current.failingWrites.count(current.writeCalls) != 0) {
      return std::nullopt;
    }
    if (current.nowMs < current.outputHeldUntilMs) {
      return 0;
    }
    const std::size_t taken = std::min(length, current.largestWrite);
    current.writes.emplace_back(reinterpret_cast<const char *>(bytes), taken);
    current.outputHeldUntilMs =
        current.nowMs + current.outputHeldAfterEachWriteMs;
    return taken;
  }

  void waitForOutput(const Deadline &deadline) override {
    Platform &current = platform();
    const std::int64_t untilDeadline =
        std::max<std::int64_t>(0, deadline.millisecondsLeft());
    current.advance(std::min(current.outputWaitStepMs, untilDeadline));
  }

  void abandonOutput() override {
    platform().calls.push_back("abandon " + number());
  }

  bool gone() const override { return false; }

  bool readsWait() const override {
    return platform().inputWait == InputWait::InTheRead;
  }

  bool hasModemLines() const override {
    return platform().lineControlRefusal.empty();
  }

  // Each request noted with the fake clock's time, so that a break's
  // length shows.
  bool setModemLine(vovidi::platform::ModemLine line, bool raised,
                    const Deadline &, std::string &why) override {
    Platform &current = platform();
    current.calls.push_back(std::string(line == vovidi::platform::ModemLine::Dtr
                                            ? "dtr "
                                            : "rts ") +
                            number() + (raised ? " on" : " off"));
    why = current.lineControlRefusal;
    return why.empty();
  }

  bool setBreak(bool on, const Deadline &, std::string &why) override {
    Platform &current = platform();
    current.calls.push_back("break " + number() +
                            (on ? " on at " : " off at ") +
                            std::to_string(current.elapsedMs));
    why = on && current.lineControlRefusal.empty() ? current.breakStartRefusal
                                                   : current.lineControlRefusal;
    return why.empty();
  }

  bool close() override {
    platform().calls.push_back("close " + number());
    return !platform().closeFails;
  }

private:
  std::string number() const { return std::to_string(number_); }

  // A frame of the data bits refused is refused as a pseudo-terminal
  // refuses it, with the rest: the port keeps the line it last took.
  vovidi::platform::Configured take(const char *request,
                                    const vovidi::platform::LineSettings &line,
                                    vovidi::platform::LineRefusal &refusal) {
    using vovidi::platform::Configured;
    Platform &current = platform();
    current.calls.push_back(request + number() + " " + lineText(line));
    if (current.dataBitsRefused.count(line.dataBits) != 0) {
      refusal.kept = taken_;
      return Configured::Refused;
    }
    if (!current.settingsRefused) {
      taken_ = line;
      return Configured::Applied;
    }
    refusal = current.lineRefusal;
    return current.timeoutsRefused ? Configured::Unusable : Configured::Refused;
  }

  int number_;
  vovidi::platform::LineSettings taken_;
};

} // namespace

void closeLeftOpen() {
  while (!openDevices.empty()) {
    delete *openDevices.begin();
  }
  devicesOpened = 0;
}

} // namespace fake

// The fake has no engine: a simulated instrument is refused for the reason
// the test gives, as a file the engine cannot use would be.
vovidi::platform::Device *
vovidi::devices::openSimulatedInstrument(const char *description,
                                         std::string &why) {
  fake::Platform &current = fake::platform();
  current.calls.push_back(std::string("open simulated ") + description);
  why = current.simulationRefusal;
  return nullptr;
}

vovidi::platform::Device *vovidi::platform::openSerialPort(const char *name,
                                                           std::string &why) {
  fake::Platform &current = fake::platform();
  current.calls.push_back(std::string("open ") + name);
  if (current.presentDevices.count(name) == 0) {
    why = current.serialRefusal;
    return nullptr;
  }
  return new fake::Device();
}
