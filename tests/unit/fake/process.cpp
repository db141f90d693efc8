// The fake process: boxes recorded, and the call lock.
#include <mutex>

#include "link/library_state.h"
#include "platform/process.h"
#include "tests/unit/fake/platform.h"

namespace fake {
namespace {
// Recursive, so a thread that holds the lock can begin another call without blocking on itself;
// each beginCall needs its own endCall.
std::recursive_mutex callLock;
} // namespace
} // namespace fake

namespace vovidi::platform {

bool showMessage(const char *text, const char *caption) {
  fake::Platform &current = fake::platform();
  // With a hook set the box goes to the hook alone: nothing is recorded and boxesCannotBeShown is
  // not looked at.
  if (current.boxShown != nullptr) {
    current.boxShown(text, caption);
    return true;
  }
  current.boxes.push_back(
      fake::Box{text, caption, current.elapsedMs, vovidi::libraryState.status});
  // A box that cannot be shown has still been recorded above, so a test sees the attempt as well
  // as the failure.
  return !current.boxesCannotBeShown;
}

bool showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds) {
  fake::Platform &current = fake::platform();
  if (current.boxShown != nullptr) {
    current.boxShown(text, caption);
    return true;
  }
  current.boxes.push_back(fake::Box{text, caption, current.elapsedMs,
                                    vovidi::libraryState.status, seconds});
  return !current.boxesCannotBeShown;
}

void tellWithoutBox(const std::string &line) {
  fake::platform().linesWithoutBox.push_back(line);
}

void beginCall() { fake::callLock.lock(); }

void endCall() { fake::callLock.unlock(); }

// The thread that already holds the lock may take it again here; false comes when another thread
// has it.
bool tryBeginCall() { return fake::callLock.try_lock(); }

} // namespace vovidi::platform
