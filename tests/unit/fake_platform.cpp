/*
 * Plays the serial port, clock, trace files and call lock of the platform layer from one shared
 * Platform, with no real waiting. A test scripts input and failures; openDevice, readByte,
 * writeSome and the rest act them out and record the requests. The inputWait setting decides where
 * time passes while input is awaited: inside readByte, or in waitForInput, which jumps straight to
 * the next event. A scripted silence stays at the front of the queue until a wait has reached its
 * deadline, and only then does a read remove it. Call reset() between tests, since both the state
 * and the opened devices are global.
 */
#include "tests/unit/fake_platform.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>

#include "host/windows_settings.h"
#include "link/library_state.h"

namespace vovidi::platform {
// Carries nothing but an identity: the number is what the recorded calls show for the device.
struct Device {
  int number;
};
struct TraceFile {
  std::string name; // empty for standard error
};
} // namespace vovidi::platform

namespace fake {

namespace {
Platform current;
// Every device opened since the last reset: a device the library never
// closes (a second open over the first) is no leak of the test's.
std::vector<std::unique_ptr<vovidi::platform::Device>> devices;

constexpr int kFirstDeviceNumber = 100;

// Stands apart from Platform, so reset() does not release it; a begun call must be ended by the
// thread that began it.
std::recursive_mutex callLock;

std::string numberOf(const vovidi::platform::Device &device) {
  return std::to_string(device.number);
}

// When the next read finds something: a byte at its arrival, a failing read
// at once; none while a silence lasts or nothing is scripted.
std::optional<std::int64_t> nextArrivalMs() {
  // No value means that input gives the wait no reason to end early, so the caller runs to its own
  // limit.
  if (current.input.empty() ||
      current.input.front().kind == Arrival::Kind::Silence) {
    return std::nullopt;
  }
  // An entry whose time has passed counts as due now. Without the maximum a wait could end before
  // it began and turn the clock back.
  return std::max(current.input.front().atMs, current.elapsedMs);
}

// A silence lasts until a wait runs out on it.
void endSilenceAtTheDeadline(std::int64_t deadline) {
  // The deadline is in whole seconds: with deadline 10 the silence is over once nowMs reaches
  // 10,000, and a wait cut short at 9,400 leaves it in place. It is only marked here; readByte
  // takes it off the queue.
  if (current.nowMs >= deadline * 1000 && !current.input.empty() &&
      current.input.front().kind == Arrival::Kind::Silence) {
    current.input.front().waitedOut = true;
  }
}

// The read of a platform whose reads wait: to its first byte, or to the end
// of the wait its platform gives it, whatever the clock does meanwhile.
void waitInTheRead(std::int64_t deadline) {
  // The calendar clock sets only the length of the wait. The wait itself is then measured on the
  // elapsed clock, so a clock step in the middle does not stretch or cut it.
  const std::int64_t waitMs =
      vovidi::platform::windows::readWaitMs(deadline * 1000 - current.nowMs);
  std::int64_t until = current.elapsedMs + waitMs;
  if (const std::optional<std::int64_t> arrival = nextArrivalMs()) {
    until = std::min(until, *arrival);
  }
  current.advance(until - current.elapsedMs);
  // Comes after the advance, because time passed or a clock step taken in it may have brought the
  // calendar to the deadline.
  endSilenceAtTheDeadline(deadline);
}
} // namespace

Platform &platform() { return current; }

void reset() {
  current = Platform{};
  // Destroys the devices, so a pointer from openDevice must not be used after a reset; numbering
  // starts again at 100.
  devices.clear();
}

void Platform::advance(std::int64_t ms) {
  nowMs += ms;
  elapsedMs += ms;
  // A step shifts the calendar clock only: advancing 1000 across a step of 3,600,000 moves nowMs
  // by 3,601,000 and elapsedMs by 1000. Zeroing it afterwards keeps it from being applied twice.
  for (ClockStep &step : clockSteps) {
    if (step.stepMs != 0 && elapsedMs >= step.atElapsedMs) {
      nowMs += step.stepMs;
      step.stepMs = 0;
    }
  }
}

void Platform::arriveNow(const std::string &bytes) {
  arriveAt(elapsedMs, bytes);
}

void Platform::arriveAt(std::int64_t atMs, const std::string &bytes) {
  for (const char c : bytes) {
    // All bytes of one call get the same time, so they fall due together and are read in the order
    // of the string.
    arriveAt(atMs, static_cast<unsigned char>(c));
  }
}

void Platform::arriveAt(std::int64_t atMs, unsigned char byte) {
  input.push_back(Arrival{atMs, byte});
}

void Platform::silence() {
  // Until it is waited out, a silence blocks everything queued after it, even bytes whose time has
  // come.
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

} // namespace fake

namespace vovidi::platform {

using fake::current;

Device *openDevice(const char *name) {
  current.calls.push_back(std::string("open ") + name);
  if (current.presentDevices.count(name) == 0) {
    return nullptr;
  }
  // Numbers follow the count of devices opened since the reset: 100, then 101. Closing removes
  // none, so a number is not used again within a test.
  const int number =
      fake::kFirstDeviceNumber + static_cast<int>(fake::devices.size());
  // Each device has its own allocation, so the pointers already handed out stay good when the
  // vector grows.
  fake::devices.push_back(std::make_unique<Device>(Device{number}));
  return fake::devices.back().get();
}

Configured configureDevice(Device &device, bool rtsCtsMode) {
  current.calls.push_back("configure " + fake::numberOf(device) +
                          (rtsCtsMode ? " rts/cts" : " rts raised"));
  if (!current.settingsRefused) {
    return Configured::Applied;
  }
  // The refusal of time-outs matters only together with that of the settings; timeoutsRefused
  // alone still ends in Applied above.
  return current.timeoutsRefused ? Configured::Unusable : Configured::Refused;
}

std::optional<unsigned char> readByte(Device &, std::int64_t deadline) {
  ++current.readRequests;
  // In the other mode a read takes no time: it looks at the queue as it stands, and waitForInput
  // moves the clock.
  if (current.inputWait == fake::InputWait::InTheRead) {
    fake::waitInTheRead(deadline);
  }
  if (current.input.empty()) {
    return std::nullopt;
  }
  // A copy, because the entry is popped before its byte is returned.
  const fake::Arrival next = current.input.front();
  if (next.kind == fake::Arrival::Kind::FailedRead) {
    current.input.pop_front();
    return std::nullopt;
  }
  if (next.kind == fake::Arrival::Kind::Silence) {
    // An unfinished silence answers each read with nothing and stays. Once marked, it is removed
    // by a read that still returns nothing, so the bytes behind it come with the next read at the
    // earliest.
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
// waited, nothing is left to wait for but the clock with no device.
void waitForInput(Device *device, std::int64_t deadline) {
  const std::int64_t leftMs = deadline * 1000 - current.nowMs;
  if (current.inputWait == fake::InputWait::InTheRead) {
    // With no device no read has spent the time, so the clock must move here or the caller's wait
    // would not end.
    if (device == nullptr) {
      current.advance(vovidi::platform::windows::sleepMs(leftMs));
    }
    return;
  }
  // A deadline already past makes a wait of no length.
  std::int64_t until = current.elapsedMs + std::max<std::int64_t>(0, leftMs);
  if (device != nullptr) {
    if (const std::optional<std::int64_t> arrival = fake::nextArrivalMs()) {
      until = std::min(until, *arrival);
    }
  }
  // The wait also stops at the next clock step, so that the caller works out the remaining time
  // from the changed calendar. With ten seconds left and a step 4000 ms ahead, this call moves
  // 4000 ms, not 10,000.
  for (const fake::ClockStep &step : current.clockSteps) {
    if (step.stepMs != 0 && step.atElapsedMs > current.elapsedMs) {
      until = std::min(until, step.atElapsedMs);
    }
  }
  current.advance(until - current.elapsedMs);
  if (device != nullptr) {
    fake::endSilenceAtTheDeadline(deadline);
  }
}

std::optional<std::size_t> writeSome(Device &, const unsigned char *bytes,
                                     std::size_t length, std::int64_t) {
  ++current.writeCalls;
  // Failure is an empty result, while a held output below returns 0, meaning that nothing was
  // taken yet. Both count as calls.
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

void waitForOutput(Device &, std::int64_t deadline) {
  // Cuts the step to what is left before the deadline, and to 0 once it has passed, so the clock
  // neither overshoots through the step nor runs backwards.
  const std::int64_t untilDeadline =
      std::max<std::int64_t>(0, deadline * 1000 - current.nowMs);
  current.advance(std::min(current.outputWaitStepMs, untilDeadline));
}

void abandonOutput(Device &device) {
  current.calls.push_back("abandon " + fake::numberOf(device));
}

bool closeDevice(Device *device) {
  current.calls.push_back("close " + fake::numberOf(*device));
  return !current.closeFails;
}

void showMessage(const char *text, const char *caption) {
  current.boxes.push_back(
      fake::Box{text, caption, current.elapsedMs, vovidi::libraryState.status});
}

// Reading the clock takes no time here, so a loop that only reads it would not end; the waits have
// to move it.
std::int64_t calendarSeconds() { return current.nowMs / 1000; }

std::optional<std::string> traceSetting() {
  ++current.traceVariableReads;
  return current.traceVariable;
}

TraceFile *openTraceFile(const char *name, std::string &reason) {
  ++current.traceSystemRequests;
  if (current.unopenableFiles.count(name) != 0) {
    reason = "Permission denied";
    return nullptr;
  }
  ++current.openTraceFiles;
  current.files[name];
  return new TraceFile{name};
}

TraceFile *openStandardError(std::string &reason) {
  ++current.traceSystemRequests;
  if (!current.hasStandardError) {
    reason = "the program has no standard error";
    return nullptr;
  }
  ++current.openTraceFiles;
  return new TraceFile{""};
}

bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  ++current.traceSystemRequests;
  const int number = ++current.traceWrites;
  // The number counts from 1: from 2 on, say, the first line is written and each later one is
  // refused. 0 means no failure.
  if (current.traceWritesFailFrom != 0 &&
      number >= current.traceWritesFailFrom) {
    reason = "No space left on device";
    return false;
  }
  (file.name.empty() ? current.standardError : current.files[file.name]) +=
      line;
  return true;
}

void closeTraceFile(TraceFile *file) {
  --current.openTraceFiles;
  delete file;
}

void reportTraceProblem(const std::string &sentence) {
  current.traceProblems.push_back(sentence);
}

// The calendar clock as a UTC date, to the millisecond.
LocalTime localTime() {
  ++current.traceSystemRequests;
  const std::time_t seconds = static_cast<std::time_t>(current.nowMs / 1000);
  std::tm utc{};
  // UTC makes the result the same in whatever time zone the tests run. The structure counts years
  // from 1900 and months from 0, hence the additions below: nowMs 1500 gives 1970-01-01
  // 00:00:01.500.
  gmtime_r(&seconds, &utc);
  return LocalTime{utc.tm_year + 1900,
                   utc.tm_mon + 1,
                   utc.tm_mday,
                   utc.tm_hour,
                   utc.tm_min,
                   utc.tm_sec,
                   static_cast<int>(current.nowMs % 1000)};
}

std::uint32_t processId() {
  ++current.traceSystemRequests;
  return fake::kProcessId;
}

std::int64_t steadyMicroseconds() {
  ++current.traceSystemRequests;
  // Taken from the elapsed clock, so a step of the calendar does not show in measured durations.
  return current.elapsedMs * 1000;
}

void beginCall() { fake::callLock.lock(); }

void endCall() { fake::callLock.unlock(); }

bool tryBeginCall() { return fake::callLock.try_lock(); }

} // namespace vovidi::platform
