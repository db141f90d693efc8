// bench-instrument: the instrument side of the benchmark, as fast as a
// pseudo-terminal lets it be. It prints the device to open, waits for the
// client's "GO" line, then runs one workload:
//   lines N    N lines "+<i + 0.5 in %+.8E>" CR LF, written in large chunks
//   query N    answers each "MEAS?" line with one line, N times
//   idle S     sends one byte "X" S seconds after GO
//   silent     sends nothing
// and reports its own CPU seconds on standard error when done.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "bench/cpu_time.h"
#include "bench/workload.h"

namespace {

void writeAll(int fd, const char *bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::perror("bench-instrument: write");
      std::exit(1);
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Reads one line ended by LF; false when the client went away.
bool readLine(int fd, std::string &pending, std::string &line) {
  for (;;) {
    const auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) {
      return false;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: bench-instrument lines|query|idle|silent COUNT\n");
    return 2;
  }
  const std::string workload = argv[1];
  const long count = std::atol(argv[2]);
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    std::perror("bench-instrument: posix_openpt");
    return 1;
  }
  // Raw from the start, so that nothing the client sends before it sets
  // its own settings is echoed or translated.
  const std::string device = ptsname(fd);
  const int terminal = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  std::printf("%s\n", device.c_str());
  std::fflush(stdout);

  std::string pending, line;
  if (!readLine(fd, pending, line) || line != "GO") {
    std::fprintf(stderr, "bench-instrument: no GO from the client\n");
    return 1;
  }
  // The client has the terminal now; when it closes it, the drain below ends.
  close(terminal);
  const double cpuBefore = processCpuSeconds();
  if (workload == "lines") {
    std::string chunk;
    for (long i = 0; i < count; ++i) {
      chunk += bench::lineText(i) + "\r\n";
      if (chunk.size() >= 65536 || i + 1 == count) {
        writeAll(fd, chunk.data(), chunk.size());
        chunk.clear();
      }
    }
  } else if (workload == "query") {
    const std::string reply = bench::lineText(0) + "\r\n";
    for (long i = 0; i < count && readLine(fd, pending, line); ++i) {
      writeAll(fd, reply.data(), reply.size());
    }
  } else if (workload == "idle") {
    std::this_thread::sleep_for(std::chrono::seconds(count));
    writeAll(fd, "X", 1);
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  // Stay until the client has read everything and closed its end.
  char drain[4096];
  while (read(fd, drain, sizeof drain) > 0) {
  }
  std::fprintf(stderr, "instrument-cpu %.6f\n", cpu);
  return 0;
}
