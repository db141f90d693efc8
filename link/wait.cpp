// The one wait of the link.
#include "link/wait.h"

#include "link/library_state.h"

namespace vovidi {

platform::Deadline startWait() {
  const std::optional<std::int64_t> &chosen =
      libraryState.portMode.waitMicroseconds;
  // The test is for presence, not value: a chosen 0 gives a steady deadline already passed at its
  // first look, not kWaitSeconds.
  return chosen ? platform::Deadline::afterSteadyMicroseconds(*chosen)
                : platform::Deadline::afterCalendarSeconds(kWaitSeconds);
}

void chooseWait(std::optional<std::int64_t> steadyMicroseconds) {
  // Deadlines already handed out keep the clock and length they were made with.
  libraryState.portMode.waitMicroseconds = steadyMicroseconds;
}

} // namespace vovidi
