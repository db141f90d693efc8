// The simulated instrument (tools/sim) running in a process of its own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/child_process.h"

class Simulator {
public:
  // Starts the simulator with these arguments and waits for the device it
  // prints, if it prints one.
  explicit Simulator(const std::vector<std::string> &arguments = {});
  ~Simulator() { process_.stop(SIGTERM); }
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Empty when the simulator stopped before it opened a device.
  const std::string &devicePath() const { return devicePath_; }
  pid_t pid() const { return process_.pid(); }

  // Sends the signal (0: none) and yields the exit status once it stops;
  // one that does not stop within a few seconds is killed (status 137).
  int stop(int signal) { return process_.stop(signal); }
  // What it wrote to standard error so far.
  std::string errors() { return errorText_ += process_.takeErrors(); }

private:
  ChildProcess process_;
  std::string devicePath_;
  std::string errorText_;
};
