// The fake serial port: opened by name, read from the scripted arrivals,
// written to the record, each request noted in the calls.
#include <algorithm>
#include <set>

#include "host/serial_port.h"
#include "host/simulated_instrument.h"
#include "host/windows/line_settings.h"
#include "tests/unit/fake/platform.h"

namespace fake {

namespace {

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
void endSilenceAtTheDeadline(std::int64_t deadline) {
  Platform &current = platform();
  if (current.nowMs >= deadline * 1000 && !current.input.empty() &&
      current.input.front().kind == Arrival::Kind::Silence) {
    current.input.front().waitedOut = true;
  }
}

// The read of a platform whose reads wait: to its first byte, or to the end
// of the wait its platform gives it, whatever the clock does meanwhile.
void waitInTheRead(std::int64_t deadline) {
  Platform &current = platform();
  const std::int64_t waitMs =
      vovidi::windows::readWaitMs(deadline * 1000 - current.nowMs);
  std::int64_t until = current.elapsedMs + waitMs;
  if (const std::optional<std::int64_t> arrival = nextArrivalMs()) {
    until = std::min(until, *arrival);
  }
  current.advance(until - current.elapsedMs);
  endSilenceAtTheDeadline(deadline);
}

class Device final : public vovidi::platform::Device {
public:
  Device() : number_(kFirstDeviceNumber + devicesOpened++) {
    openDevices.insert(this);
  }
  ~Device() override { openDevices.erase(this); }

  vovidi::platform::Configured configure(bool rtsCtsMode) override {
    using vovidi::platform::Configured;
    Platform &current = platform();
    current.calls.push_back("configure " + number() +
                            (rtsCtsMode ? " rts/cts" : " rts raised"));
    if (!current.settingsRefused) {
      return Configured::Applied;
    }
    return current.timeoutsRefused ? Configured::Unusable : Configured::Refused;
  }

  std::optional<unsigned char> readByte(std::int64_t deadline) override {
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

  // Moves time straight to whatever ends the wait first; where the read has
  // waited, nothing is left to wait for.
  void waitForInput(std::int64_t deadline) override {
    Platform &current = platform();
    if (current.inputWait == InputWait::InTheRead) {
      return;
    }
    const std::int64_t leftMs = deadline * 1000 - current.nowMs;
    std::int64_t until = current.elapsedMs + std::max<std::int64_t>(0, leftMs);
    if (const std::optional<std::int64_t> arrival = nextArrivalMs()) {
      until = std::min(until, *arrival);
    }
    current.advance(current.nextClockStep(until) - current.elapsedMs);
    endSilenceAtTheDeadline(deadline);
  }

  std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                       std::size_t length,
                                       std::int64_t) override {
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

  void waitForOutput(std::int64_t deadline) override {
    Platform &current = platform();
    const std::int64_t untilDeadline =
        std::max<std::int64_t>(0, deadline * 1000 - current.nowMs);
    current.advance(std::min(current.outputWaitStepMs, untilDeadline));
  }

  void abandonOutput() override {
    platform().calls.push_back("abandon " + number());
  }

  bool close() override {
    platform().calls.push_back("close " + number());
    return !platform().closeFails;
  }

private:
  std::string number() const { return std::to_string(number_); }

  int number_;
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
vovidi::platform::openSimulatedInstrument(const char *description,
                                          std::string &why) {
  fake::Platform &current = fake::platform();
  current.calls.push_back(std::string("open simulated ") + description);
  why = current.simulationRefusal;
  return nullptr;
}

vovidi::platform::Device *vovidi::platform::openSerialPort(const char *name) {
  fake::Platform &current = fake::platform();
  current.calls.push_back(std::string("open ") + name);
  if (current.presentDevices.count(name) == 0) {
    return nullptr;
  }
  return new fake::Device();
}
