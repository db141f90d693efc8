/*
 * Runs a command in a child process whose three standard streams are pipes, and collects what it
 * writes. Both reading streams go through readSome(), which moves what has come on either pipe
 * into two buffers; readLine(), readAll() and takeErrors() take their results out of those. A
 * descriptor or pid of -1 means closed or already reaped, so stop() can be called again, as the
 * destructor does. run() joins the steps: close the input, read to the end, reap, then take the
 * errors.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A deadline that has passed gives 0 and not a negative number, which poll() would take as waiting
// without end.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The null-ended array of C strings that exec takes.
std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  // The pointers lead into the strings themselves, so the vector passed in must outlive the result
  // and stay unchanged while it is used.
  std::vector<char *> pointers;
  for (std::string &s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Setting -1 makes a second call harmless; the old number may by then belong to another open file.
void closeOnce(int &fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &command,
                           const std::vector<std::string> &environment) {
  // A variable given replaces the one of the same name this process has.
  std::vector<std::string> arguments = command, variables = environment;
  for (char **v = environ; *v != nullptr; ++v) {
    const std::string variable = *v;
    // The name keeps its '=', so that a given "PATHS=x" does not count as replacing "PATH=/bin".
    const std::string name = variable.substr(0, variable.find('=') + 1);
    bool given = false;
    for (const std::string &g : environment) {
      given = given || g.compare(0, name.size(), name) == 0;
    }
    if (!given) {
      variables.push_back(variable);
    }
  }
  // Taken only once the variables are complete, since a later push_back could move the strings.
  std::vector<char *> argv = pointersTo(arguments);
  std::vector<char *> envp = pointersTo(variables);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of its
  // own input, it would never see that input end. The copies made by dup2 lack the flag and stay
  // open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int failed =
      posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must close here as well: while this process held a write end, reading the
  // output would never reach its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
  // A constructor that throws gets no destructor call, so the pipes are closed here.
  if (failed != 0) {
    pid_ = -1;
    closeInput();
    closeOnce(output_);
    closeOnce(errors_);
    throw std::runtime_error("cannot start " + command[0]);
  }
  // A program that stops reading makes write() fail instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);
}

void ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes; the rest goes in the next round.
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw std::runtime_error("the program stopped reading its input");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::closeInput() { closeOnce(input_); }

// Both pipes at once, so that neither fills up while the other is waited on.
bool ChildProcess::readSome(int timeoutMs) {
  pollfd pipes[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
  if (poll(pipes, 2, timeoutMs) <= 0) {
    return false;
  }
  int *fds[2] = {&output_, &errors_};
  std::string *buffers[2] = {&outputBuffer_, &errorBuffer_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up counts here as well as data: read() then returns 0 and the descriptor is closed
    // below.
    if (pipes[i].revents == 0) {
      continue;
    }
    char chunk[65536];
    const ssize_t n = read(*fds[i], chunk, sizeof chunk);
    if (n > 0) {
      buffers[i]->append(chunk, static_cast<std::size_t>(n));
    } else {
      closeOnce(*fds[i]); // poll skips it from now on
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer is searched before the pipe is read, so a line that has already come is returned
    // even with no time left. From "a\r\nb" this yields "a" and keeps "b", which without a line
    // end is left for readAll().
    const auto end = outputBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outputBuffer_.substr(0, end);
      outputBuffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    if (output_ < 0 || !readSome(millisecondsUntil(deadline))) {
      return std::nullopt;
    }
  }
}

std::string ChildProcess::readAll() {
  while (output_ >= 0) {
    readSome(-1);
  }
  return std::exchange(outputBuffer_, {});
}

// Everything the program wrote before it answered is in the pipe already,
// so what is there now is all of it.
std::string ChildProcess::takeErrors() {
  while (errors_ >= 0 && readSome(0)) {
  }
  return std::exchange(errorBuffer_, {});
}

bool ChildProcess::reap(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  pid_t reaped = 0;
  // A negative timeout lets waitpid() block; otherwise it is asked every 10 ms until the deadline.
  while ((reaped = waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG)) == 0 ||
         (reaped < 0 && errno == EINTR)) {
    if (timeoutMs >= 0 && Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An exit with 3 gives 3, an end by SIGKILL (9) gives 128 + 9 = 137, and a failed waitpid()
  // gives -1.
  status_ = reaped != pid_      ? -1
            : WIFEXITED(status) ? WEXITSTATUS(status)
                                : 128 + WTERMSIG(status);
  pid_ = -1;
  return true;
}

int ChildProcess::stop(int signal, int graceMs) {
  // Comes before any signal or wait, so that a program that reads to the end of its input can
  // finish by itself.
  closeInput();
  if (pid_ > 0) {
    if (signal != 0) {
      kill(pid_, signal);
    }
    if (!reap(graceMs)) {
      kill(pid_, SIGKILL);
      reap(-1);
    }
  }
  return status_;
}

Finished run(const std::vector<std::string> &command,
             const std::vector<std::string> &environment) {
  ChildProcess process(command, environment);
  process.closeInput();
  Finished finished;
  // Read before waiting for the end: a program blocked on a full pipe would never exit. The error
  // pipe is drained along the way.
  finished.output = process.readAll();
  // Its output has closed, so it is ending.
  finished.status = process.stop(0, 600'000);
  finished.errors = process.takeErrors();
  return finished;
}
