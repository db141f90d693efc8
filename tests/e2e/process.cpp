#include "tests/e2e/process.h"

#include <fcntl.h>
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
pid_t startWithoutInput(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment,
                        int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  }
  const pid_t pid = startProcess(command, environment, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
} // namespace

int runCommand(const std::vector<std::string> &command, std::string *output,
               const std::vector<std::string> &environment) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const pid_t pid = startWithoutInput(command, environment, ends[1]);
  close(ends[1]);
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(ends[0], chunk, sizeof chunk)) > 0) {
    if (output != nullptr) {
      output->append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t startInBackground(const std::vector<std::string> &command,
                        const std::vector<std::string> &environment) {
  return startWithoutInput(command, environment, -1);
}
