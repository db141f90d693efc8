// Opening and closing an instrument's port (port.cpp).
#pragma once

#include "link/instrument.h"

namespace vovidi {

// Opens the port a name stands for, with the line the mode string chose,
// as SerOpen has it: a port still open is released first; the status
// settled, with the boxes of the nine or a handle's reason.
bool openPort(Instrument &instrument, const char *portName, const char *mode);

// Changes the open port's line in place, as VdiSetLine has it: each
// setting the mode string names changes, the rest stays, and the port is
// not reopened. Refused, reported, as an open's settings are.
bool changeLine(Instrument &instrument, const char *mode);

// Releases the port; false, reported, when none was open or the system
// said it could not be released.
bool closePort(Instrument &instrument);

// The port released without a word, at unload or when a handle goes.
void releasePortQuietly(Instrument &instrument);

} // namespace vovidi
