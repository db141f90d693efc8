// The one way an operation that sets the status ends (status.cpp).
#pragma once

namespace vovidi {

// A failure within a call: the box, traced on the call's line, and only
// once it is dismissed, status 0.
void fail(const char *text, const char *caption);

// Status 1 on success; on failure as fail() has it.
void settle(bool succeeded, const char *failureText, const char *caption = "");

} // namespace vovidi
