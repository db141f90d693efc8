// The one wait of the link: every wait for a byte, and for the device to
// take output, starts here.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace vovidi {

// A wait of kWaitSeconds whole seconds of the calendar clock, or of the
// steady wait the mode string chose (`wait=`); counted from its first look,
// as every deadline is.
platform::Deadline startWait();

// The wait every later one starts with, as SerOpen's mode string sets it:
// microseconds of the steady clock, or none for the calendar clock's
// kWaitSeconds, as at load. It stays until the next SerOpen, so that a
// call made after SerClose waits as the host last chose.
void chooseWait(std::optional<std::int64_t> steadyMicroseconds);

} // namespace vovidi
