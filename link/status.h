// The one way an operation that sets the status ends (status.cpp).
#pragma once

#include <string_view>

#include "link/instrument.h"

namespace vovidi {

// A failure within a call on the instrument, then status 0. For the
// nine's instrument: the box, traced on the call's line, and the status
// set only once it is dismissed. For a handle's: no box; the reason kept
// for VdiReason and traced. An empty reason stands for the box's own words.
void fail(Instrument &instrument, const char *text, const char *caption,
          std::string_view reason = {});

// Status 1 on success; on failure as fail() has it.
void settle(Instrument &instrument, bool succeeded, const char *failureText,
            const char *caption = "", std::string_view reason = {});

// What a handle's call that failed says for its box's text, where the
// failure has no words of its own.
std::string_view reasonOfBox(const char *text);

} // namespace vovidi
