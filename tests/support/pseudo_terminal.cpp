/*
 * Plays either end of a serial line over a pseudo-terminal pair. PseudoTerminal moves bytes
 * through instrument_ and uses terminalKeeper_, its own descriptor on the terminal end, for
 * settings, rates and the exclusive mark. HostTerminal opens an existing terminal by path and has
 * just that one descriptor. Both share sendAll and receiveUntilQuiet.
 */
#include "tests/support/pseudo_terminal.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/custom_rate.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
  throw std::runtime_error(what + ": errno " + std::to_string(errno));
}

void sendAll(int fd, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno != EINTR) {
      fail("write to terminal");
    }
    // An interrupted write counts as 0 bytes and is tried again. After a partial one, say 4 of 10
    // bytes, the next starts at offset 4 with 6 left.
    sent += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::string receiveUntilQuiet(int fd, std::size_t count, int quietMs) {
  std::string received;
  char chunk[65536];
  while (received.size() < count) {
    pollfd ready{fd, POLLIN, 0};
    // Each chunk starts the quiet time afresh, so the whole wait can exceed quietMs. The result
    // can exceed count, since a read takes whatever fits the chunk.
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

} // namespace

PseudoTerminal::PseudoTerminal() {
  // O_CLOEXEC keeps programs the tests start from inheriting this end and holding it open.
  instrument_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (instrument_ < 0 || grantpt(instrument_) != 0 ||
      unlockpt(instrument_) != 0) {
    fail("posix_openpt");
  }
  terminalPath_ = ptsname(instrument_);
  terminalKeeper_ = open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminalKeeper_ < 0) {
    fail("open " + terminalPath_);
  }
}

PseudoTerminal::~PseudoTerminal() {
  close(terminalKeeper_);
  closeInstrumentEnd();
}

void PseudoTerminal::markExclusive(bool exclusive) {
  if (ioctl(terminalKeeper_, exclusive ? TIOCEXCL : TIOCNXCL) != 0) {
    fail("TIOCEXCL");
  }
}

void PseudoTerminal::closeInstrumentEnd() {
  if (instrument_ >= 0) {
    close(instrument_);
    // The destructor closes this end too; -1 keeps it from closing the descriptor twice.
    instrument_ = -1;
  }
}

termios PseudoTerminal::terminalSettings() const {
  termios settings{};
  // The settings belong to the terminal, so this descriptor shows what was set through another.
  if (tcgetattr(terminalKeeper_, &settings) != 0) {
    fail("tcgetattr");
  }
  return settings;
}

std::uint32_t PseudoTerminal::terminalInputRate() const {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  return vovidi::linux_platform::readRates(terminalKeeper_, input, output) ? input : 0;
}

std::uint32_t PseudoTerminal::terminalOutputRate() const {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  return vovidi::linux_platform::readRates(terminalKeeper_, input, output) ? output : 0;
}

void PseudoTerminal::send(const std::string &bytes) {
  sendAll(instrument_, bytes);
}

std::string PseudoTerminal::receive(std::size_t count, int quietMs) {
  return receiveUntilQuiet(instrument_, count, quietMs);
}

HostTerminal::HostTerminal(const std::string &path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (fd_ < 0 || tcgetattr(fd_, &raw) != 0) {
    fail("open " + path);
  }
  // Raw mode turns off echo, line editing and newline translation, so bytes pass unchanged.
  cfmakeraw(&raw);
  tcsetattr(fd_, TCSANOW, &raw);
}

HostTerminal::~HostTerminal() { close(fd_); }

void HostTerminal::send(const std::string &bytes) { sendAll(fd_, bytes); }

std::string HostTerminal::receive(std::size_t count, int quietMs) {
  return receiveUntilQuiet(fd_, count, quietMs);
}
