// A program the tests run in a process of their own, with pipes to its
// standard input, output and error. It is always reaped: by stop(), or by the
// destructor when a test ends early.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
  // Starts a command found on PATH, with this process's environment and the
  // given variables, which replace any of the same name.
  explicit ChildProcess(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment = {});
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }

  // Throws when the program no longer reads its input.
  void write(std::string_view bytes);
  void closeInput();

  // The next line of its output, without its line end; none when the output
  // ends or no line comes within the time given.
  std::optional<std::string> readLine(int timeoutMs);
  // Its output until it closes.
  std::string readAll();
  // What it wrote to standard error since the last call.
  std::string takeErrors();

  // Closes its input, sends the signal (0: none) and waits up to graceMs for
  // the program to end, then kills it. Yields the exit status, or 128 plus
  // the number of the signal that ended it.
  int stop(int signal = SIGTERM, int graceMs = 5000);

private:
  // Reads whatever its output and error pipes hold, waiting up to timeoutMs
  // for something to come; false when nothing came.
  bool readSome(int timeoutMs);
  bool reap(int timeoutMs);

  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string outputBuffer_;
  std::string errorBuffer_;
};

struct Finished {
  int status = -1;
  std::string output;
  std::string errors;
};

// Runs a command with no input to its end.
Finished run(const std::vector<std::string> &command,
             const std::vector<std::string> &environment = {});
