// Why a port did not take the line a mode asked for, in the words its
// host is given and the trace records: which setting, and what the port
// keeps instead.
#pragma once

#include <string>

#include "link/line_mode.h"
#include "platform/device.h"

namespace vovidi {

// Each setting of the line the port keeps otherwise, with what it keeps:
// "frame 7E1 not taken: the port keeps 8N1", clauses joined by "; ".
// Empty when the two lines agree.
std::string settingsNotTaken(const platform::LineSettings &asked,
                             const platform::LineSettings &kept);

// The settings not taken, where the port could tell; else its own words;
// else the mode it refused as a whole, as formatPortMode wrote it.
std::string lineRefusalReason(const platform::LineSettings &line,
                              const std::string &askedMode,
                              const platform::LineRefusal &refusal);

} // namespace vovidi
