// The fake environment: the library's variables as scripted, each read
// counted. Any other name is unset.
#include <cstring>

#include "platform/environment.h"
#include "tests/unit/fake/platform.h"

namespace vovidi::platform {

std::optional<std::string> environmentVariable(const char *name) {
  fake::Platform &current = fake::platform();
  if (std::strcmp(name, "VOVIDI01_BOXES") == 0) {
    ++current.boxesVariableReads;
    return current.boxesVariable;
  }
  if (std::strcmp(name, "VOVIDI01_TRACE") == 0) {
    ++current.traceVariableReads;
    return current.traceVariable;
  }
  if (std::strcmp(name, "VOVIDI01_TRACE_MAX") == 0) {
    ++current.traceVariableReads;
    return current.traceMaxVariable;
  }
  return std::nullopt;
}

} // namespace vovidi::platform
