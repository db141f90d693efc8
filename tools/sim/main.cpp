// vovidi-sim: a simulated bench multimeter on a pseudo-terminal, for trying
// host programs without the instrument.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "link/line_mode.h"
#include "sim/device_file.h"
#include "sim/instrument.h"
#include "tools/sim/learn.h"
#include "tools/sim/paced_rate.h"

namespace {

namespace sim = vovidi::sim;

const char kUsage[] =
    "usage: vovidi-sim [--link PATH] [--once] [--no-pace] [--baud N]\n"
    "                  [--frame DPS] [FILE[#RESOURCE]]\n"
    "       vovidi-sim --learn TRACE [--device NAME] > FILE.yaml\n"
    "\n"
    "Opens a pseudo-terminal, prints the device a host should open, and\n"
    "answers there as the instrument FILE describes, or as a simple bench\n"
    "multimeter when there is none:\n"
    "  *IDN?              an identity line\n"
    "  MEASure:VOLTage?   a reading in volts, such as +1.23400000E+00\n"
    "  VOLTage:RANGe N    sets the range (0.1, 1, 10, 100 or 1000)\n"
    "  VOLTage:RANGe?     the range\n"
    "  *RST, *CLS, *OPC?, *ESR?, SYSTem:ERRor?  as SCPI has them\n"
    "Commands end with CR, LF or CR LF, and a reply with CR LF; several on a\n"
    "line are separated by ';'. The bytes go at the pace of 9600 baud, 8N1\n"
    "(ten bits a byte), unless FILE, --baud or --frame chooses another.\n"
    "Unknown commands get no answer and a line on standard error.\n"
    "\n"
    "FILE is a device file in pyvisa-sim's format (.yaml or .yml; RESOURCE\n"
    "chooses a device by its resource name, else the first is used) or a\n"
    "table: one command<TAB>reply a line, '#' starts a comment, an empty\n"
    "reply means no answer.\n"
    "\n"
    "  --link PATH   also make PATH a symbolic link to the device; an old\n"
    "                link there to a pseudo-terminal is replaced, anything\n"
    "                else is left alone and vovidi-sim stops\n"
    "  --table FILE  the same as giving FILE\n"
    "  --no-pace     send and take bytes at once, not at the line's pace\n"
    "  --baud N      the pace of N baud, 50 to 4000000\n"
    "  --frame DPS   the pace of this frame: data bits 5-8, parity N E O M S,\n"
    "                stop bits 1, 1.5 or 2 (8N1, 7E1, 8N2, 5N1.5)\n"
    "  --once        stop when the first host closes the device\n"
    "  --learn TRACE write a device file that answers as the instrument did\n"
    "                in the library's trace TRACE: each command with its\n"
    "                reply (several numbers in turn), setters and getters\n"
    "                as properties, the line ends seen; then stop\n"
    "  --device NAME the learned device's name (default: instrument)\n"
    "Stops cleanly on SIGINT and SIGTERM.\n";

struct Options {
  std::string link;
  std::string description;
  bool once = false;
  bool noPace = false;
  // The line's baud rate and frame, each read as a host's mode string has
  // it, when one is given.
  std::string baud;
  std::string frame;
  // A trace to learn a device file from, and the device's name.
  std::string learn;
  std::string device;
};

[[noreturn]] void usageError(const std::string &why) {
  std::fprintf(stderr, "vovidi-sim: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// The line --baud and --frame describe, read by the library's own reading
// of a mode string; nullopt when neither is given.
std::optional<vovidi::platform::LineSettings>
chosenLine(const Options &options) {
  std::string mode;
  for (const auto &[key, value] :
       {std::pair<const char *, const std::string &>{"baud", options.baud},
        {"frame", options.frame}}) {
    if (value.empty()) {
      continue;
    }
    if (value.find_first_of(" ,;=") != std::string::npos) {
      usageError("--" + std::string(key) + " '" + value + "' is not one value");
    }
    mode += std::string(mode.empty() ? "" : " ") + key + "=" + value;
  }
  if (mode.empty()) {
    return std::nullopt;
  }
  vovidi::PortMode read;
  std::string reason;
  if (!vovidi::parsePortMode(mode.c_str(), read, reason)) {
    usageError(reason);
  }
  return read.line;
}

Options parse(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--once") {
      options.once = true;
    } else if (arg == "--no-pace") {
      options.noPace = true;
    } else if ((arg == "--link" || arg == "--table") && i + 1 < argc) {
      (arg == "--link" ? options.link : options.description) = argv[++i];
    } else if ((arg == "--learn" || arg == "--device") && i + 1 < argc &&
               argv[i + 1][0] != '\0') {
      (arg == "--learn" ? options.learn : options.device) = argv[++i];
    } else if ((arg == "--baud" || arg == "--frame") && i + 1 < argc) {
      std::string &value = arg == "--baud" ? options.baud : options.frame;
      if (!value.empty() || argv[i + 1][0] == '\0') {
        usageError(arg + (value.empty() ? " takes a value" : " given twice"));
      }
      value = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && options.description.empty()) {
      options.description = arg;
    } else {
      usageError("unexpected argument '" + arg + "'");
    }
  }
  if (!options.device.empty() && options.learn.empty()) {
    usageError("--device names the device --learn writes");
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

sim::Nanoseconds now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands the host the reply bytes that have crossed the line by now; false
// when the host went away.
bool deliver(int fd, sim::Instrument &instrument) {
  unsigned char bytes[4096];
  const std::size_t n = instrument.receive(bytes, sizeof bytes, now());
  std::size_t sent = 0;
  while (sent < n) {
    const ssize_t written = write(fd, bytes + sent, n - sent);
    if (written > 0) {
      sent += static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR && errno != EAGAIN) {
      return false; // the host went away; its next session starts afresh
    } else {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, 100);
    }
  }
  return true;
}

void tell(sim::Instrument &instrument) {
  for (const std::string &note : instrument.takeNotes()) {
    std::fprintf(stderr, "vovidi-sim: %s\n", note.c_str());
  }
}

// While no host has the terminal open, its other end reports a hang-up at
// once on every poll; looking again this often keeps the wait cheap.
constexpr int kNoHostPollMs = 100;

int serve(const Options &options, int fd, int stops, sim::DeviceModel device) {
  // A session starts afresh each time a host opens the device.
  auto fresh = [&device] {
    return std::make_unique<sim::Instrument>(device, now());
  };
  auto instrument = fresh();
  bool hostSeen = false;
  for (;;) {
    // Asleep until the host writes, a stop comes, or the next reply byte
    // has crossed the line.
    timespec wait{};
    timespec *timeout = nullptr;
    if (const auto next = instrument->nextChange(now())) {
      const sim::Nanoseconds in = std::max<sim::Nanoseconds>(*next - now(), 0);
      wait.tv_sec = static_cast<time_t>(in / 1000000000);
      wait.tv_nsec = static_cast<long>(in % 1000000000);
      timeout = &wait;
    }
    pollfd ready[2] = {{fd, POLLIN, 0}, {stops, POLLIN, 0}};
    if (ppoll(ready, 2, timeout, nullptr) < 0 && errno != EINTR) {
      return 1;
    }
    if (ready[1].revents & POLLIN) {
      return 0;
    }
    bool gotBytes = false;
    if (ready[0].revents & POLLIN) {
      unsigned char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        hostSeen = gotBytes = true;
        instrument->send(chunk, static_cast<std::size_t>(n), now());
      }
    }
    if (!deliver(fd, *instrument)) {
      instrument = fresh();
    }
    tell(*instrument);
    if ((ready[0].revents & POLLHUP) && !gotBytes) {
      instrument = fresh();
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

// The device file learned from the trace, on standard output; what was
// passed over, on standard error.
int learn(const Options &options) {
  std::ifstream file(options.learn, std::ios::binary);
  if (!file.is_open()) {
    std::fprintf(stderr, "vovidi-sim: cannot read %s: %s\n",
                 options.learn.c_str(), std::strerror(errno));
    return 1;
  }
  std::ostringstream trace;
  trace << file.rdbuf();
  try {
    const vovidi::learn::Learned learned = vovidi::learn::learnFromTrace(
        trace.str(), options.learn,
        options.device.empty() ? "instrument" : options.device);
    for (const std::string &note : learned.notes) {
      std::fprintf(stderr, "vovidi-sim: %s\n", note.c_str());
    }
    std::fputs(learned.deviceFile.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const vovidi::learn::Refusal &refusal) {
    std::fprintf(stderr, "vovidi-sim: cannot learn from %s: %s\n",
                 options.learn.c_str(), refusal.what());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  if (!options.learn.empty()) {
    return learn(options);
  }
  const std::optional<vovidi::platform::LineSettings> line =
      chosenLine(options);
  // Blocked before the device is announced, so that a stop that follows the
  // announcement at once still finds the link to remove.
  const int stops = signalsAsDescriptor();
  try {
    std::vector<std::string> warnings;
    sim::DeviceModel device =
        sim::readDescription(options.description, warnings);
    if (options.noPace) {
      device.pace = false;
    }
    if (line) {
      // A frame alone keeps the rate the device file chose.
      vovidi::platform::LineSettings paced = *line;
      if (options.baud.empty()) {
        paced.baudRate = device.baud;
      }
      device.baud = vovidi::tools::tenBitRate(paced);
    }
    for (const std::string &warning : warnings) {
      std::fprintf(stderr, "vovidi-sim: %s\n", warning.c_str());
    }
    std::string devicePath;
    const int fd = openInstrumentEnd(devicePath);
    if (!options.link.empty()) {
      makeLink(options.link, devicePath);
    }
    std::printf("%s\n", devicePath.c_str());
    std::fflush(stdout);
    const int status = serve(options, fd, stops, std::move(device));
    if (!options.link.empty()) {
      removeLink(options.link, devicePath);
    }
    return status;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vovidi-sim: %s\n", e.what());
    return 2;
  }
}
