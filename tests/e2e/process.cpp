/*
 * Starts child programs with posix_spawnp and gathers what they write. Each start goes through one
 * function that builds the argument and environment arrays, and commands without input take a
 * wrapper that puts /dev/null on standard input. A command run to its end is drained through two
 * pipes before it is reaped, while a background one is left running and its pid handed to the
 * caller.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

pid_t startProcess(const std::vector<std::string> &command,
                   const std::vector<std::string> &environment,
                   const posix_spawn_file_actions_t &actions) {
  std::vector<std::string> variables;
  for (char **v = environ; *v != nullptr; ++v) {
    variables.emplace_back(*v);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<std::string> arguments = command;
  std::vector<char *> envp, argv;
  // The arrays hold pointers into these strings, so neither vector of strings may change from here
  // until the spawn returns.
  for (auto &v : variables) {
    envp.push_back(v.data());
  }
  envp.push_back(nullptr);
  for (auto &a : arguments) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                   envp.data()) != 0) {
    throw std::runtime_error("cannot start " + command[0]);
  }
  return pid;
}

namespace {
// A negative descriptor leaves that stream as inherited, so the child writes where this process
// does.
pid_t startWithoutInput(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment,
                        int outputFd, int errorFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  }
  if (errorFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
  }
  const pid_t pid = startProcess(command, environment, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Close-on-exec keeps the pipe ends out of other children, which would otherwise hold a write end
// open and delay end of file. The copies made by dup2 do not carry the flag.
void makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
}
} // namespace

int runCommand(const std::vector<std::string> &command, std::string *output,
               const std::vector<std::string> &environment,
               std::string *errors) {
  int out[2], err[2];
  makePipe(out);
  makePipe(err);
  const pid_t pid =
      startWithoutInput(command, environment, out[1], errors ? err[1] : -1);
  // With the parent's write ends closed, end of file comes once the child's side is closed too.
  close(out[1]);
  close(err[1]);
  // Both streams at once, so that neither fills up while the other waits.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {output, errors};
  int open = 2;
  while (open > 0 && poll(streams, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        // poll skips a negative descriptor, so the other stream goes on alone.
        streams[i].fd = -1;
        --open;
      } else if (sinks[i] != nullptr) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t startInBackground(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment) {
  return startWithoutInput(command, environment, -1, -1);
}

// The quiet time starts anew with each chunk, and the last chunk may carry the result past count.
std::string readUntilQuiet(int fd, std::size_t count, int quietMs) {
  std::string received;
  char chunk[65536];
  while (received.size() < count) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, quietMs) <= 0) {
      break;
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      break;
    }
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}
