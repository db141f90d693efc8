// What the trace asks of a Linux system: the variable, a file opened for
// appending, the local time and the process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "host/trace_sink.h"

namespace vovidi::platform {

struct TraceFile {
  int fd;
  bool ownsDescriptor;
};

std::optional<std::string> traceSetting() {
  const char *value = std::getenv("VOVIDI01_TRACE");
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The mode lets the user's umask decide, as for any file a program makes.
TraceFile *openTraceFile(const char *name, std::string &reason) {
  const int fd =
      open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  return new TraceFile{fd, true};
}

TraceFile *openStandardError(std::string &) {
  return new TraceFile{STDERR_FILENO, false};
}

// O_APPEND makes each write land whole at the end of the file, after the
// lines of every other process that has it open. The rest of a short write
// follows, which on a pipe may meet another writer's bytes; a file takes
// the whole line at once.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t count =
        write(file.fd, line.data() + written, line.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      reason = count < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

void closeTraceFile(TraceFile *file) {
  if (file->ownsDescriptor) {
    (void)close(file->fd);
  }
  delete file;
}

// Where standard error fails too, nothing is left to tell it with.
void reportTraceProblem(const std::string &sentence) {
  TraceFile standardError{STDERR_FILENO, false};
  std::string reason;
  (void)appendTraceLine(standardError, sentence + '\n', reason);
}

LocalTime localTime() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  (void)localtime_r(&now.tv_sec, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_nsec / 1'000'000)};
}

std::uint32_t processId() { return static_cast<std::uint32_t>(getpid()); }

std::int64_t steadyMicroseconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace vovidi::platform
