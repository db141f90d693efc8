// The simulated instrument (tools/sim) running in a process of its own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class Simulator {
public:
  // Starts the simulator at the path in VOVIDI_SIM with these arguments and
  // waits for the device it prints, if it prints one.
  explicit Simulator(const std::vector<std::string> &arguments = {});
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Empty when the simulator stopped before it opened a device.
  const std::string &devicePath() const { return devicePath_; }
  pid_t pid() const { return pid_; }

  // Sends the signal (0: none) and yields the exit status once it stops,
  // or -1 when it does not stop within the time given.
  int stop(int signal, int timeoutMs = 5000);
  // What it wrote to standard error so far.
  std::string errors();

private:
  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string devicePath_;
  std::string errorText_;
};

// A host's end of a terminal, opened raw, as the library opens it.
class HostTerminal {
public:
  explicit HostTerminal(const std::string &path);
  ~HostTerminal();
  HostTerminal(const HostTerminal &) = delete;
  HostTerminal &operator=(const HostTerminal &) = delete;

  void send(const std::string &bytes);
  // What arrives until `count` bytes have come or nothing comes for quietMs.
  std::string receive(std::size_t count, int quietMs = 1000);

private:
  int fd_ = -1;
};
