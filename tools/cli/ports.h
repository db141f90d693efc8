// The serial ports this machine has, for `vovidi --list`.
#pragma once

#include <string>
#include <vector>

// One line per port: its name as SerOpen takes it, and what it is where the
// system says so.
std::vector<std::string> listSerialPorts();
