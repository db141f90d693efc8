// The one wait of the link.
#include "link/wait.h"

namespace vovidi {

platform::Deadline startWait(const Instrument &instrument) {
  const std::optional<std::int64_t> &chosen =
      instrument.portMode.waitMicroseconds;
  // A chosen 0 is still a choice: that deadline has passed at its first look.
  return chosen ? platform::Deadline::afterSteadyMicroseconds(*chosen)
                : platform::Deadline::afterCalendarSeconds(kWaitSeconds);
}

void chooseWait(Instrument &instrument,
                std::optional<std::int64_t> steadyMicroseconds) {
  // Deadlines already made keep their own clock and length.
  instrument.portMode.waitMicroseconds = steadyMicroseconds;
}

bool sleepUnlessCancelled(const Instrument &instrument,
                          const platform::Deadline &deadline) {
  WaitSlices slices(instrument, deadline);
  // Checked before the cancel, so a deadline already passed returns true even when cancelled.
  while (!deadline.hasPassed()) {
    if (slices.cancelled()) {
      return false;
    }
    // Where cancelling is possible, 50 ms left is slept as about 20, 20 and 10.
    platform::sleepTowards(slices.next());
  }
  return true;
}

} // namespace vovidi
