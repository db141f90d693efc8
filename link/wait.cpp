// The one wait of the link.
#include "link/wait.h"

namespace vovidi {

platform::Deadline startWait(const Instrument &instrument) {
  const std::optional<std::int64_t> &chosen =
      instrument.portMode.waitMicroseconds;
  return chosen ? platform::Deadline::afterSteadyMicroseconds(*chosen)
                : platform::Deadline::afterCalendarSeconds(kWaitSeconds);
}

void chooseWait(Instrument &instrument,
                std::optional<std::int64_t> steadyMicroseconds) {
  instrument.portMode.waitMicroseconds = steadyMicroseconds;
}

} // namespace vovidi
