// The serial ports of this machine, for `vovidi --list`, and why one of them
// cannot be opened.
#pragma once

#include <string>
#include <vector>

// One line per port: its name as SerOpen takes it, and what it is where the
// system says so.
std::vector<std::string> listSerialPorts();

// Why the port cannot be opened, in one line (no such port, permission
// denied and the group to join, in use), found by trying it the way the
// library does; empty when the system gives no reason.
std::string whyPortCannotOpen(const std::string &port);
