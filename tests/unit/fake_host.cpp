#include "tests/unit/fake_host.h"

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

void reset() { current = Platform{}; }

void Platform::arriveNow(const std::string &bytes) { arriveAt(nowMs, bytes); }

void Platform::arriveAt(std::int64_t atMs, const std::string &bytes) {
  for (const char c : bytes) {
    input.push_back(Arrival{atMs, static_cast<unsigned char>(c)});
  }
}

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
  current.nowMs += current.readStepMs;
  if (current.input.empty() || current.input.front().atMs > current.nowMs) {
    return 0;
  }
  *byte = current.input.front().byte;
  current.input.pop_front();
  return 1;
}

std::int64_t writeSome(const Device &, const unsigned char *bytes,
                       std::size_t length) {
  ++current.writeCalls;
  if (current.failingWrites.count(current.writeCalls) != 0) {
    return -1;
  }
  if (current.nowMs < current.outputHeldUntilMs) {
    return 0;
  }
  const std::size_t taken = std::min(length, current.largestWrite);
  current.writes.emplace_back(reinterpret_cast<const char *>(bytes), taken);
  current.outputHeldUntilMs =
      current.nowMs + current.outputHeldAfterEachWriteMs;
  return static_cast<std::int64_t>(taken);
}

void waitForOutput(const Device &, std::int64_t deadline) {
  current.nowMs = std::min(current.nowMs + current.outputWaitStepMs,
                           std::max(current.nowMs, deadline * 1000));
}

bool closeDevice(const Device &device) {
  current.calls.push_back("close " + fake::handleText(device));
  return !current.closeFails;
}

void showMessage(const char *text, const char *caption) {
  current.boxes.push_back(fake::Box{text, caption, current.nowMs});
}

// Reading the clock takes a moment too, so that a wait with nothing else to
// do still comes to its end.
std::int64_t calendarSeconds() {
  current.nowMs += current.clockReadStepMs;
  return current.nowMs / 1000;
}

} // namespace vovidi::host
