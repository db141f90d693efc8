// The trace's file on Linux: opened only when it is a regular file, and
// shared with every other process that appends to it, across the renaming
// that keeps it within its bound; and the report of a trace given up.
//
// Every writer takes an flock on its descriptor's file for each line, and
// within it checks that the name still leads to that file (the same device
// and inode); if not, another writer has renamed it to NAME.1, or someone
// removed it, and the writer opens the name anew and takes the lock there.
// The writer that renames does so within the lock of the file it renames,
// so no one writes into a file after it became NAME.1, and no two writers
// rename one after the other on the strength of one look at its size.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/trace_sink.h"

namespace vovidi::platform {

struct TraceFile {
  TraceFile(int descriptor, bool owns) : fd(descriptor), ownsDescriptor(owns) {}
  int fd;
  bool ownsDescriptor;
  // The folder, held so that a host that changes its working directory
  // keeps its trace where it began, and the file's name within it.
  int folder = -1;
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {

constexpr int kNoDescriptor = -1;

const char *kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO, not a regular file";
  }
  if (S_ISCHR(mode)) {
    return "a character device, not a regular file";
  }
  if (S_ISBLK(mode)) {
    return "a block device, not a regular file";
  }
  if (S_ISSOCK(mode)) {
    return "a socket, not a regular file";
  }
  if (S_ISDIR(mode)) {
    return "a directory, not a regular file";
  }
  return "not a regular file";
}

// Something other than a regular file is looked at before it is opened:
// opening a serial device would raise its modem lines. O_NONBLOCK covers
// what takes its place in between: a FIFO then fails to open at once, and
// fstat catches the rest before any byte.
int openRegularFile(const TraceFile &file, struct stat &opened,
                    std::string &reason) {
  struct stat named {};
  if (fstatat(file.folder, file.name.c_str(), &named, 0) == 0 &&
      !S_ISREG(named.st_mode)) {
    reason = kindOf(named.st_mode);
    return kNoDescriptor;
  }
  const int fd = openat(
      file.folder, file.name.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return kNoDescriptor;
  }
  if (fstat(fd, &opened) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(opened.st_mode)) {
    reason = kindOf(opened.st_mode);
  } else {
    return fd;
  }
  (void)close(fd);
  return kNoDescriptor;
}

// The file under the name from now on, in place of the one held.
bool reopen(TraceFile &file, std::string &reason) {
  struct stat opened {};
  const int fd = openRegularFile(file, opened, reason);
  if (fd == kNoDescriptor) {
    return false;
  }
  (void)close(file.fd);
  file.fd = fd;
  file.device = opened.st_dev;
  file.inode = opened.st_ino;
  return true;
}

// A file system without locks (some network shares) still takes the line,
// as standard error does: the check of the name still follows a renaming.
void lock(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Each round opens the file that another writer began; the bound on rounds
// only keeps a writer from chasing names that change without end.
bool takeTurn(TraceFile &file, std::uint64_t &size, std::string &reason) {
  constexpr int kRounds = 64;
  for (int round = 0; round < kRounds; ++round) {
    lock(file.fd);
    struct stat named {};
    if (fstatat(file.folder, file.name.c_str(), &named, 0) == 0 &&
        named.st_dev == file.device && named.st_ino == file.inode) {
      size = static_cast<std::uint64_t>(named.st_size);
      return true;
    }
    (void)flock(file.fd, LOCK_UN);
    if (!reopen(file, reason)) {
      return false;
    }
  }
  reason = "the file was renamed again at every look";
  return false;
}

} // namespace

// The mode lets the user's umask decide, as for any file a program makes.
TraceFile *openTraceFile(const char *name, std::string &reason) {
  const std::string path = name;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  auto *file = new TraceFile(kNoDescriptor, true);
  file->name = slash == std::string::npos ? path : path.substr(slash + 1);
  file->folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat opened {};
  if (file->folder < 0) {
    reason = std::strerror(errno);
  } else if (file->name.empty()) {
    reason = kindOf(S_IFDIR);
  } else if ((file->fd = openRegularFile(*file, opened, reason)) !=
             kNoDescriptor) {
    file->device = opened.st_dev;
    file->inode = opened.st_ino;
    return file;
  }
  closeTraceFile(file);
  return nullptr;
}

TraceFile *openStandardError(std::string &) {
  return new TraceFile(STDERR_FILENO, false);
}

bool beginTraceLine(TraceFile &file, std::uint64_t &size, std::string &reason) {
  size = 0;
  return !file.ownsDescriptor || takeTurn(file, size, reason);
}

bool beginNewTraceFile(TraceFile &file, std::uint64_t &size,
                       std::string &reason) {
  const std::string older = file.name + ".1";
  if (renameat(file.folder, file.name.c_str(), file.folder, older.c_str()) !=
      0) {
    reason = std::strerror(errno);
    return false;
  }
  // Writers waiting for the lock find the name leads elsewhere, and follow.
  (void)flock(file.fd, LOCK_UN);
  return reopen(file, reason) && takeTurn(file, size, reason);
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

void endTraceLine(TraceFile &file) {
  if (file.ownsDescriptor) {
    (void)flock(file.fd, LOCK_UN);
  }
}

// Where standard error fails too, nothing is left to tell it with.
void reportTraceProblem(const std::string &sentence) {
  TraceFile standardError(STDERR_FILENO, false);
  std::string reason;
  (void)appendTraceLine(standardError, sentence + '\n', reason);
}

void closeTraceFile(TraceFile *file) {
  if (file->ownsDescriptor && file->fd != kNoDescriptor) {
    (void)close(file->fd);
  }
  if (file->folder >= 0) {
    (void)close(file->folder);
  }
  delete file;
}

} // namespace vovidi::platform
