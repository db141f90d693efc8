// The test host (tests/host) running in a process of its own, natively or
// under Wine, driven one call at a time over its standard input and output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/host/wire_format.h"

struct Reply {
  int status = -1;                  // SerOK after the call
  std::vector<std::string> results; // what the call gave, in order
  std::vector<std::string> boxes;   // "VOVIDI01: <caption>: <text>", in order
};

class HostProcess {
public:
  HostProcess(const std::vector<std::string> &command,
              const std::vector<std::string> &environment);
  ~HostProcess();
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  // One call, such as "open <hex> <hex>". Throws when the host does not
  // answer within the time given.
  Reply call(const std::string &line, int timeoutSeconds = 120);

  pid_t pid() const { return pid_; }

private:
  bool readLine(int fd, std::string &buffer, std::string &line, int timeoutMs);
  void collectErrorOutput(std::vector<std::string> &boxes);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string outputBuffer_;
  std::string errorBuffer_;
  std::string otherOutput_;
};
