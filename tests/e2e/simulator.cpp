/*
 * Runs the program named by VOVIDI_SIM as a child process and exchanges bytes with the terminal it
 * announces. Simulator ties the child's output streams to pipes, takes the first line of standard
 * output as the device path, and holds the process id until stop has reaped the child.
 * HostTerminal opens such a path in raw mode and carries the bytes both ways.
 */
#include "tests/e2e/simulator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/process.h"

namespace {
std::string simulatorPath() {
  const char *path = std::getenv("VOVIDI_SIM");
  if (path == nullptr) {
    throw std::runtime_error("VOVIDI_SIM is not set");
  }
  return path;
}

} // namespace

Simulator::Simulator(const std::vector<std::string> &arguments) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies that dup2 makes do not inherit close-on-exec, so the child keeps descriptors 1 and
  // 2 while the O_CLOEXEC originals vanish when it starts.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> command = {simulatorPath()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  pid_ = startProcess(command, {}, actions);
  posix_spawn_file_actions_destroy(&actions);
  // With the write ends closed here, the pipes reach end of file once the child is gone.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  errors_ = err[0];
  fcntl(errors_, F_SETFL, O_NONBLOCK);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const std::string more = readUntilQuiet(output_, 1, 5000);
    if (more.empty()) {
      break;
    }
    line += more;
  }
  // Without a newline, find yields npos and substr keeps all the text, which is empty when nothing
  // was printed.
  devicePath_ = line.substr(0, line.find('\n'));
}

Simulator::~Simulator() {
  // stop sets pid_ to -1 after reaping, so a child that has already stopped is not signalled
  // again.
  if (pid_ > 0 && stop(SIGTERM) < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(output_);
  close(errors_);
}

int Simulator::stop(int signal, int timeoutMs) {
  if (signal != 0) {
    kill(pid_, signal);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // A normal exit with 3 yields 3; death by SIGTERM, signal 15, yields 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Simulator::errors() {
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(errors_, chunk, sizeof chunk)) > 0) {
    errorText_.append(chunk, static_cast<std::size_t>(n));
  }
  return errorText_;
}

HostTerminal::HostTerminal(const std::string &path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (fd_ < 0 || tcgetattr(fd_, &raw) != 0) {
    throw std::runtime_error("cannot open " + path);
  }
  cfmakeraw(&raw);
  tcsetattr(fd_, TCSANOW, &raw);
}

HostTerminal::~HostTerminal() { close(fd_); }

void HostTerminal::send(const std::string &bytes) {
  if (write(fd_, bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("short write to the simulator");
  }
}

std::string HostTerminal::receive(std::size_t count, int quietMs) {
  return readUntilQuiet(fd_, count, quietMs);
}
