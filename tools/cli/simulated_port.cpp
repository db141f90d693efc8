// Why a simulated instrument's description cannot be used, read as the
// library's simulation module reads it.
#include "sim/device_file.h"
#include "tools/cli/ports.h"

namespace vovidi::cli {

std::string whySimulatedPortCannotOpen(const std::string &description) {
  try {
    std::vector<std::string> warnings;
    (void)vovidi::sim::readDescription(description, warnings);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

} // namespace vovidi::cli
