/*
 * Starts the simulator program with the given arguments and keeps the first line it prints within
 * five seconds as the device path.
 */
#include "tests/support/simulator.h"

#include "programs_under_test.h"

namespace {
std::vector<std::string> simulatorWith(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kSimulator);
  return arguments;
}
} // namespace

// The path is read from process_, which must therefore stay declared before devicePath_.
Simulator::Simulator(const std::vector<std::string> &arguments)
    : process_(simulatorWith(arguments)),
      devicePath_(process_.readLine(5000).value_or("")) {}
