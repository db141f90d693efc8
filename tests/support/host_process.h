// The test host (tests/test_host) running in a process of its own, natively or
// under Wine, driven one call at a time over its standard input and output.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/test_host/protocol.h"

struct Reply {
  int status = -1;                  // SerOK after the call
  std::vector<std::string> results; // what the call gave, in order
  std::vector<std::string> boxes;   // "VOVIDI01: <caption>: <text>", in order
  // For a call made "beside SECONDS ...": seconds from the host's call into
  // the library to its first box (or its return), and how late a plain
  // sleep of SECONDS beside it in the host ended; else -1.
  double waited = -1;
  double late = -1;
};

class HostProcess {
public:
  // Starts the host and waits until it has loaded the library.
  HostProcess(const std::vector<std::string> &command,
              const std::vector<std::string> &environment);
  ~HostProcess();
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  // One call, such as "open <hex> <hex>". Throws when the host does not
  // answer within the time given.
  Reply call(const std::string &line, int timeoutSeconds = 120);

  pid_t pid() const { return process_->pid(); }
  // How many descriptors the process has open now (under Wine, the Wine
  // process's own, not its server's).
  std::size_t openDescriptors() const;
  // What it wrote to standard error that was no box, up to the last call.
  const std::string &otherOutput() const { return otherOutput_; }

private:
  // Sorts what the host wrote to standard error: the boxes of a library
  // that shows them there, and anything else, kept to explain a failure.
  void collectErrorOutput(std::vector<std::string> &boxes);

  std::unique_ptr<ChildProcess> process_;
  std::string errorBuffer_;
  std::string otherOutput_;
};
