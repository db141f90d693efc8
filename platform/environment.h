// The process's environment, as the library's settings are read from it.
// Each platform implements it in its environment file
// (platform/linux/environment.cpp, platform/windows/environment.cpp).
#pragma once

#include <optional>
#include <string>

namespace vovidi::platform {

// The value of the named variable in the process's environment as it is
// now, the host's own changes included (a VBA macro sets one just before
// its first call); none when the variable is unset.
std::optional<std::string> environmentVariable(const char *name);

} // namespace vovidi::platform
