// Sending command lines (send.cpp).
#pragma once

#include "link/instrument.h"

namespace vovidi {

// The text and the mode's line end, as SerPut has it; the status settled.
bool sendLine(Instrument &instrument, const char *text);

} // namespace vovidi
