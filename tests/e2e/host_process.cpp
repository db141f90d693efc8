/*
 * Runs a test host as a child process and exchanges text lines with it over three pipes.
 * Construction ends only when the host has answered "ready", so requests can follow at once. Each
 * request is one line, answered on standard output by optional "box" lines and a closing "done"
 * line. Standard error is drained after that: boxes join the reply, and the rest is kept to
 * explain a later exception.
 */
#include "tests/e2e/host_process.h"

#include "tests/e2e/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kBoxPrefix[] = "VOVIDI01: ";

// Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 makes as
// descriptors 0, 1 and 2.
void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
}

bool startsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

HostProcess::HostProcess(const std::vector<std::string> &command,
                         const std::vector<std::string> &environment) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  pid_t started = -1;
  // A failed start is held back until the file actions and the child's pipe ends are released,
  // which both outcomes need.
  std::string failure;
  try {
    started = startProcess(command, environment, actions);
  } catch (const std::exception &e) {
    failure = e.what();
  }
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held these ends too, a host that died would never show as end of file on its
  // output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
  // Lets collectErrorOutput stop at an empty pipe instead of waiting for the host to write more.
  fcntl(errors_, F_SETFL, O_NONBLOCK);
  if (started < 0) {
    throw std::runtime_error(failure);
  }
  pid_ = started;
  std::string line;
  if (!readLine(output_, outputBuffer_, line, 120'000) || line != "ready") {
    std::vector<std::string> boxes;
    collectErrorOutput(boxes);
    throw std::runtime_error("test host did not start: '" + line + "' " +
                             otherOutput_);
  }
}

HostProcess::~HostProcess() {
  const std::string quit = "quit\n";
  (void)!write(input_, quit.data(), quit.size());
  close(input_);
  // Allows 200 waits of 50 ms, about ten seconds, before the host is killed.
  for (int waited = 0; waited < 200; ++waited) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    usleep(50'000);
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(output_);
  close(errors_);
}

// Bytes after the first newline stay in the buffer for the next call: "box a\r\ndone 1\n" yields
// "box a" and leaves "done 1\n". The timeout covers the whole line, however many chunks it comes
// in. Timeout, read error and end of file all return false.
bool HostProcess::readLine(int fd, std::string &buffer, std::string &line,
                           int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto end = buffer.find('\n');
    if (end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Everything the host wrote to standard error before its answer is already
// in the pipe, so reading what is there now takes it all.
void HostProcess::collectErrorOutput(std::vector<std::string> &boxes) {
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(errors_, chunk, sizeof chunk)) > 0) {
    errorBuffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // An unfinished last line stays in errorBuffer_ until a later call brings its newline.
  std::size_t end = 0;
  while ((end = errorBuffer_.find('\n')) != std::string::npos) {
    const std::string line = errorBuffer_.substr(0, end);
    errorBuffer_.erase(0, end + 1);
    if (startsWith(line, kBoxPrefix)) {
      boxes.push_back(line);
    } else {
      otherOutput_ += line + "\n";
    }
  }
}

// The timeout starts afresh for each line of the answer. "done 1 4f4b terminated" gives status 1
// and the results "4f4b" and "terminated".
Reply HostProcess::call(const std::string &line, int timeoutSeconds) {
  const std::string request = line + "\n";
  std::size_t sent = 0;
  // A pipe may accept only part of a long request, so the rest is sent in further writes.
  while (sent < request.size()) {
    const ssize_t n =
        write(input_, request.data() + sent, request.size() - sent);
    if (n <= 0) {
      throw std::runtime_error("test host stopped reading");
    }
    sent += static_cast<std::size_t>(n);
  }
  Reply reply;
  std::string answer;
  for (;;) {
    if (!readLine(output_, outputBuffer_, answer, timeoutSeconds * 1000)) {
      collectErrorOutput(reply.boxes);
      throw std::runtime_error("no answer to '" + line.substr(0, 80) + "' " +
                               otherOutput_);
    }
    if (startsWith(answer, "box ")) {
      reply.boxes.push_back(answer.substr(4));
      continue;
    }
    if (!startsWith(answer, "done ")) {
      throw std::runtime_error("test host said: " + answer);
    }
    break;
  }
  std::istringstream words(answer.substr(5));
  words >> reply.status;
  std::string word;
  while (words >> word) {
    reply.results.push_back(word);
  }
  collectErrorOutput(reply.boxes);
  return reply;
}
