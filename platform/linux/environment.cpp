// The process's environment on Linux: getenv sees what the host set with
// setenv or putenv.
#include <cstdlib>

#include "platform/environment.h"

namespace vovidi::platform {

std::optional<std::string> environmentVariable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace vovidi::platform
