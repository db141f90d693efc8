// The process's environment on Windows.
#include <windows.h>

#include "platform/environment.h"

namespace vovidi::platform {

// From the process's own environment block, not the C runtime's copy of
// it, which was taken when the process started: a VBA macro sets a
// variable with SetEnvironmentVariableA just before its first call.
std::optional<std::string> environmentVariable(const char *name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) {
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND
               ? std::nullopt
               : std::optional<std::string>("");
  }
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

} // namespace vovidi::platform
