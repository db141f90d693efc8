/*
 * Plays a serial device, its clock and its message box from one shared Platform, so that long
 * waits pass without real time. A test queues input and sets failure switches; the vovidi::host
 * functions take the queue from its front, log what was asked and move time through
 * Platform::advance. Two clocks run there: a calendar clock that scripted steps can shift, and an
 * elapsed clock that they cannot. The state outlives a test, so reset() has to come between tests.
 */
#include "tests/unit/fake_host.h"

#include "link/library_state.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {
Platform current;

// What the fake "device" keeps in the fields the library does not set.
constexpr unsigned char kDeviceRecordByte = 0x5C;

std::string handleText(const vovidi::host::Device &device) {
  return std::to_string(device.handle);
}
} // namespace

Platform &platform() { return current; }

// Assigns over the same object, so a reference got earlier from platform() stays valid and sees
// the fresh state.
void reset() { current = Platform{}; }

// Both clocks move by ms, then each step that has come due shifts the calendar clock alone. With a
// step of -1000 at 4000, advancing 2000 from elapsed 3000 gives elapsed 5000 but moves nowMs by
// only 1000.
void Platform::advance(std::int64_t ms) {
  nowMs += ms;
  elapsedMs += ms;
  for (ClockStep &step : clockSteps) {
    if (step.stepMs != 0 && elapsedMs >= step.atElapsedMs) {
      nowMs += step.stepMs;
      // A zero marks the step as taken; otherwise each later advance would apply it again.
      step.stepMs = 0;
    }
  }
}

void Platform::arriveNow(const std::string &bytes) {
  arriveAt(elapsedMs, bytes);
}

// The time is on the elapsed clock, so a calendar step does not move an arrival. Reads look at the
// front entry alone: a late byte holds back everything queued behind it, even bytes with an
// earlier time.
void Platform::arriveAt(std::int64_t atMs, const std::string &bytes) {
  for (const char c : bytes) {
    input.push_back(Arrival{atMs, static_cast<unsigned char>(c)});
  }
}

void Platform::silence() {
  input.push_back(Arrival{elapsedMs, 0, Arrival::Kind::Silence});
}

void Platform::failRead() {
  input.push_back(Arrival{elapsedMs, 0, Arrival::Kind::FailedRead});
}

std::string Platform::bytesLeft() const {
  std::string left;
  for (const Arrival &a : input) {
    if (a.kind == Arrival::Kind::Byte) {
      left += static_cast<char>(a.byte);
    }
  }
  return left;
}

// Longer than any wait of the library, so that each silence is one time-out.
constexpr std::int64_t kSilenceMs = 11'000;

} // namespace fake

namespace vovidi::host {

using fake::current;

std::optional<Device> openDevice(const char *name) {
  current.calls.push_back(std::string("open ") + name);
  if (current.presentDevices.count(name) == 0) {
    return std::nullopt;
  }
  Device device;
  device.handle = current.nextHandle++;
  return device;
}

void readSettings(const Device &device, DeviceSettings &settings) {
  current.calls.push_back("readSettings " + fake::handleText(device));
  std::memset(settings.record, fake::kDeviceRecordByte, sizeof settings.record);
}

bool applySettings(Device &device, DeviceSettings &settings,
                   const LineSettings &line) {
  current.calls.push_back("applySettings " + fake::handleText(device));
  current.appliedLine = line;
  // One changed byte is enough to make this false, which shows whether the record filled by
  // readSettings came back untouched.
  current.keptFieldsIntact =
      std::all_of(std::begin(settings.record), std::end(settings.record),
                  [](unsigned char b) { return b == fake::kDeviceRecordByte; });
  device.rtsCtsMode = line.fOutxCtsFlow;
  return !current.settingsRefused;
}

bool setTimeouts(const Device &device, const Timeouts &timeouts) {
  current.calls.push_back("setTimeouts " + fake::handleText(device));
  current.appliedTimeouts = timeouts;
  return !current.timeoutsRefused;
}

int readByte(const Device &, unsigned char *byte) {
  ++current.readRequests;
  // Time moves before the queue is looked at, so a byte that falls due within this step is found
  // by this same read.
  current.advance(current.readStepMs);
  if (current.input.empty() || current.input.front().atMs > current.elapsedMs) {
    return 0;
  }
  switch (current.input.front().kind) {
  case fake::Arrival::Kind::Silence:
    // The silence passes whole within one read and is then gone, so the next read reaches what was
    // queued behind it.
    current.advance(fake::kSilenceMs);
    current.input.pop_front();
    return 0;
  case fake::Arrival::Kind::FailedRead:
    current.input.pop_front();
    return 0;
  case fake::Arrival::Kind::Byte:
    break;
  }
  *byte = current.input.front().byte;
  current.input.pop_front();
  return 1;
}

std::int64_t writeSome(const Device &, const unsigned char *bytes,
                       std::size_t length) {
  ++current.writeCalls;
  // Calls are numbered from 1, and a failing or held one counts too.
  if (current.failingWrites.count(current.writeCalls) != 0) {
    return -1;
  }
  if (current.nowMs < current.outputHeldUntilMs) {
    return 0;
  }
  const std::size_t taken = std::min(length, current.largestWrite);
  current.writes.emplace_back(reinterpret_cast<const char *>(bytes), taken);
  // With a hold of 50, a write at 1000 makes the calls before 1050 take nothing and return 0. The
  // hold is on the calendar clock, so a clock step can shorten or lengthen it.
  current.outputHeldUntilMs =
      current.nowMs + current.outputHeldAfterEachWriteMs;
  return static_cast<std::int64_t>(taken);
}

void waitForOutput(const Device &, std::int64_t deadline) {
  // The deadline is in seconds and nowMs in milliseconds: deadline 12 at 11,700 leaves 300, and a
  // step of 500 is cut to that. A deadline already past gives 0, so that time does not run
  // backwards.
  const std::int64_t untilDeadline =
      std::max<std::int64_t>(0, deadline * 1000 - current.nowMs);
  current.advance(std::min(current.outputWaitStepMs, untilDeadline));
}

bool closeDevice(const Device &device) {
  current.calls.push_back("close " + fake::handleText(device));
  return !current.closeFails;
}

void showMessage(const char *text, const char *caption) {
  current.boxes.push_back(
      fake::Box{text, caption, current.elapsedMs, vovidi::libraryState.status});
}

// Reading the clock takes a moment too, so that a wait with nothing else to
// do still comes to its end.
std::int64_t calendarSeconds() {
  current.advance(current.clockReadStepMs);
  return current.nowMs / 1000;
}

} // namespace vovidi::host
