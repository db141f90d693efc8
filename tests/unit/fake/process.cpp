// The fake process: boxes recorded, the scripted calendar clock, a sleep
// that moves it, and the call lock.
#include <algorithm>
#include <mutex>

#include "host/process.h"
#include "host/windows/line_settings.h"
#include "link/library_state.h"
#include "tests/unit/fake/platform.h"

namespace fake {
namespace {
std::recursive_mutex callLock;
} // namespace
} // namespace fake

namespace vovidi::platform {

void showMessage(const char *text, const char *caption) {
  fake::Platform &current = fake::platform();
  if (current.boxShown != nullptr) {
    current.boxShown(text, caption);
    return;
  }
  current.boxes.push_back(
      fake::Box{text, caption, current.elapsedMs, vovidi::libraryState.status});
}

void showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds) {
  fake::Platform &current = fake::platform();
  if (current.boxShown != nullptr) {
    current.boxShown(text, caption);
    return;
  }
  current.boxes.push_back(fake::Box{text, caption, current.elapsedMs,
                                    vovidi::libraryState.status, seconds});
}

void tellWithoutBox(const std::string &line) {
  fake::platform().linesWithoutBox.push_back(line);
}

std::optional<std::string> boxesSetting() {
  fake::Platform &current = fake::platform();
  ++current.boxesVariableReads;
  return current.boxesVariable;
}

std::int64_t calendarSeconds() { return fake::platform().nowMs / 1000; }

// As the platform the test picks sleeps with no device: towards the
// deadline or the next clock step (Linux), or a slice (Windows).
void sleepTowards(std::int64_t deadline) {
  fake::Platform &current = fake::platform();
  const std::int64_t leftMs = deadline * 1000 - current.nowMs;
  if (current.inputWait == fake::InputWait::InTheRead) {
    current.advance(windows::sleepMs(leftMs));
    return;
  }
  const std::int64_t until =
      current.elapsedMs + std::max<std::int64_t>(0, leftMs);
  current.advance(current.nextClockStep(until) - current.elapsedMs);
}

void beginCall() { fake::callLock.lock(); }

void endCall() { fake::callLock.unlock(); }

bool tryBeginCall() { return fake::callLock.try_lock(); }

} // namespace vovidi::platform
