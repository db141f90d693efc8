// vovidi-sim: a simulated bench multimeter on a pseudo-terminal, for trying
// host programs without the instrument.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "tools/sim/table.h"

namespace {

const char kUsage[] =
    "usage: vovidi-sim [--link PATH] [--table FILE] [--once]\n"
    "\n"
    "Opens a pseudo-terminal, prints the device a host should open, and\n"
    "answers command lines (ended by CR, LF or CR LF) with one line ended by\n"
    "CR LF, as a simple bench multimeter would:\n"
    "  *IDN?       an identity line\n"
    "  MEAS:VOLT?  a reading in volts, such as +1.23400000E+00\n"
    "  *RST        no answer\n"
    "Unknown commands get no answer and a line on standard error.\n"
    "\n"
    "  --link PATH   also make PATH a symbolic link to the device; an old\n"
    "                link there to a pseudo-terminal is replaced, anything\n"
    "                else is left alone and vovidi-sim stops\n"
    "  --table FILE  answer from FILE instead: one command<TAB>reply a line,\n"
    "                '#' starts a comment, an empty reply means no answer\n"
    "  --once        stop when the first host closes the device\n"
    "Stops cleanly on SIGINT and SIGTERM.\n";

struct Options {
  std::string link;
  std::string table;
  bool once = false;
};

Options parse(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--once") {
      options.once = true;
    } else if ((arg == "--link" || arg == "--table") && i + 1 < argc) {
      (arg == "--link" ? options.link : options.table) = argv[++i];
    } else {
      std::fprintf(stderr, "vovidi-sim: unexpected argument '%s'\n%s",
                   arg.c_str(), kUsage);
      std::exit(2);
    }
  }
  return options;
}

// A link that an earlier run left behind points at a pseudo-terminal; that
// is the only thing --link replaces.
bool isPseudoTerminalLink(const std::string &path) {
  char target[256] = {};
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length > 9 && std::strncmp(target, "/dev/pts/", 9) == 0 &&
         std::strspn(target + 9, "0123456789") ==
             static_cast<std::size_t>(length) - 9;
}

void makeLink(const std::string &path, const std::string &devicePath) {
  if (isPseudoTerminalLink(path)) {
    unlink(path.c_str());
  }
  if (symlink(devicePath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    throw std::runtime_error(
        "cannot link " + path + ": " +
        (error == EEXIST ? "something else is there; remove it or choose "
                           "another path"
                         : std::strerror(error)));
  }
}

// Only the link made here, still pointing at this run's device, goes.
void removeLink(const std::string &path, const std::string &devicePath) {
  char target[256] = {};
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length > 0 && devicePath == target) {
    unlink(path.c_str());
  }
}

int openInstrumentEnd(std::string &devicePath) {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    throw std::runtime_error(std::string("no pseudo-terminal: ") +
                             std::strerror(errno));
  }
  devicePath = ptsname(fd);
  return fd;
}

// SIGINT and SIGTERM arrive as readable data, so one poll waits for them
// and for the host alike.
int signalsAsDescriptor() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  return signalfd(-1, &stops, SFD_CLOEXEC);
}

void writeAll(int fd, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return; // the host went away; its next session starts afresh
    } else {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 100);
    }
  }
}

class Instrument {
public:
  Instrument(int fd, AnswerTable table) : fd_(fd), table_(std::move(table)) {}

  void take(char byte) {
    if (byte != '\r' && byte != '\n') {
      line_ += byte;
      return;
    }
    if (line_.empty()) {
      return; // the LF of CR LF, or an empty line
    }
    const auto reply = table_.answer(line_);
    if (!reply) {
      std::fprintf(stderr, "vovidi-sim: unknown command '%s'\n", line_.c_str());
    } else if (!reply->empty()) {
      writeAll(fd_, *reply + "\r\n");
    }
    line_.clear();
  }

  void forgetPartialLine() { line_.clear(); }

private:
  int fd_;
  AnswerTable table_;
  std::string line_;
};

// While no host has the terminal open, its other end reports a hang-up at
// once on every poll; looking again this often keeps the wait cheap.
constexpr int kNoHostPollMs = 100;

int serve(const Options &options, int fd, int stops, AnswerTable table) {
  Instrument instrument(fd, std::move(table));
  bool hostSeen = false;
  for (;;) {
    pollfd ready[2] = {{fd, POLLIN, 0}, {stops, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) {
      return 1;
    }
    if (ready[1].revents & POLLIN) {
      return 0;
    }
    if (ready[0].revents & POLLIN) {
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      for (ssize_t i = 0; i < n; ++i) {
        instrument.take(chunk[i]);
      }
      hostSeen = hostSeen || n > 0;
      if (n > 0) {
        continue;
      }
    }
    if (ready[0].revents & POLLHUP) {
      instrument.forgetPartialLine();
      if (options.once && hostSeen) {
        return 0;
      }
      pollfd onlyStops{stops, POLLIN, 0};
      if (poll(&onlyStops, 1, kNoHostPollMs) > 0) {
        return 0;
      }
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  // Blocked before the device is announced, so that a stop that follows the
  // announcement at once still finds the link to remove.
  const int stops = signalsAsDescriptor();
  try {
    AnswerTable table = options.table.empty()
                            ? AnswerTable::builtIn()
                            : AnswerTable::fromFile(options.table);
    for (const std::string &warning : table.warnings()) {
      std::fprintf(stderr, "vovidi-sim: %s\n", warning.c_str());
    }
    std::string devicePath;
    const int fd = openInstrumentEnd(devicePath);
    if (!options.link.empty()) {
      makeLink(options.link, devicePath);
    }
    std::printf("%s\n", devicePath.c_str());
    std::fflush(stdout);
    const int status = serve(options, fd, stops, std::move(table));
    if (!options.link.empty()) {
      removeLink(options.link, devicePath);
    }
    return status;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vovidi-sim: %s\n", e.what());
    return 2;
  }
}
