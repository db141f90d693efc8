// The one wait of the link: every wait for a byte, and for the device to
// take output, starts here.
#pragma once

#include <cstdint>
#include <optional>

#include "link/instrument.h"
#include "platform/clock.h"

namespace vovidi {

// A wait of kWaitSeconds whole seconds of the calendar clock, or of the
// steady wait the mode string chose (`wait=`); counted from its first look,
// as every deadline is.
platform::Deadline startWait(const Instrument &instrument);

// The wait every later one starts with, as SerOpen's mode string sets it:
// microseconds of the steady clock, or none for the calendar clock's
// kWaitSeconds, as at load. It stays until the next SerOpen, so that a
// call made after SerClose waits as the host last chose.
void chooseWait(Instrument &instrument,
                std::optional<std::int64_t> steadyMicroseconds);

// Why a wait that a cancel ended failed.
inline constexpr char kCancelled[] = "cancelled";

// A cancel is seen within this long of a wait's start on it.
inline constexpr std::int64_t kCancelSliceMicroseconds = 20'000;

// The part of a wait that is slept in one go: the whole of it, or, where
// the instrument's waits can be cancelled, at most a slice, after which the
// wait looks for a cancel before it goes on. True when a cancel has come,
// which the caller then reports.
class WaitSlices {
public:
  WaitSlices(const Instrument &instrument, const platform::Deadline &deadline)
      : instrument_(instrument), deadline_(deadline),
        slice_(platform::Deadline::afterSteadyMicroseconds(0)) {}

  bool cancelled() const { return instrument_.cancelled(); }
  // The deadline of the next sleep.
  const platform::Deadline &next() {
    if (!instrument_.waitsCanBeCancelled()) {
      return deadline_;
    }
    const std::int64_t left = deadline_.microsecondsLeft();
    slice_ = platform::Deadline::afterSteadyMicroseconds(
        left < kCancelSliceMicroseconds ? left : kCancelSliceMicroseconds);
    return slice_;
  }

private:
  const Instrument &instrument_;
  const platform::Deadline &deadline_;
  platform::Deadline slice_;
};

// Sleeps until the deadline with no device to wait for, in the slices
// above; false when a cancel ended it first.
bool sleepUnlessCancelled(const Instrument &instrument,
                          const platform::Deadline &deadline);

} // namespace vovidi
