// The fake process: boxes recorded, and the call lock.
#include <mutex>

#include "link/instrument.h"
#include "platform/process.h"
#include "tests/unit/fake/platform.h"

namespace fake {
namespace {
// Recursive, so a thread already inside a call can begin another without blocking itself. Each
// beginCall, and each tryBeginCall that answers true, needs one endCall from the same thread.
std::recursive_mutex callLock;
} // namespace
} // namespace fake

namespace vovidi::platform {

// A boxShown hook takes the box over: nothing is recorded and the answer is true, whatever
// boxesCannotBeShown says.
bool showMessage(const char *text, const char *caption) {
  fake::Platform &current = fake::platform();
  if (current.boxShown != nullptr) {
    current.boxShown(text, caption);
    return true;
  }
  current.boxes.push_back(fake::Box{text, caption, current.elapsedMs,
                                    vovidi::serInstrument.status});
  // The box is recorded before this answer, so one that "cannot be shown" still stands in boxes.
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
                                    vovidi::serInstrument.status, seconds});
  return !current.boxesCannotBeShown;
}

void tellWithoutBox(const std::string &line) {
  fake::platform().linesWithoutBox.push_back(line);
}

void beginCall() { fake::callLock.lock(); }

void endCall() { fake::callLock.unlock(); }

bool tryBeginCall() { return fake::callLock.try_lock(); }

// Each member casts native_ back to this same type; the destructor must too, or the mutex would
// not be destroyed properly.
Lock::Lock() : native_(new std::recursive_mutex) {}

Lock::~Lock() { delete static_cast<std::recursive_mutex *>(native_); }

void Lock::take() { static_cast<std::recursive_mutex *>(native_)->lock(); }

void Lock::giveBack() {
  static_cast<std::recursive_mutex *>(native_)->unlock();
}

bool Lock::tryTake() {
  return static_cast<std::recursive_mutex *>(native_)->try_lock();
}

} // namespace vovidi::platform
