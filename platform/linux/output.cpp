// Output to the Linux terminal, done once it has left the kernel's queue.
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/device.h"

namespace vovidi::linux_platform {

namespace {

// As on Windows, output waits while DSR is off where the handshake watches
// it, and with RTS/CTS handshake while CTS is off: the kernel's own CRTSCTS
// takes bytes into its queue at once whatever CTS says, so the lines are
// asked before each write request. That is a look for the input rule too.
bool holdsOutputBack(SerialPort &device) {
  int lines = 0;
  if (!device.reportsModemLines || device.hungUp ||
      (!device.watchesDsr && !device.watchesCts) ||
      ioctl(device.fd, TIOCMGET, &lines) != 0) {
    return false;
  }
  const bool dsrOn = !device.watchesDsr || (lines & TIOCM_DSR) != 0;
  if (device.watchesDsr && (!dsrOn || device.dsr.seenOff)) {
    dropInput(device, dsrOn);
  }
  return !dsrOn || (device.watchesCts && (lines & TIOCM_CTS) == 0);
}

// The bytes of the write under way that have left the kernel's queue since
// the last look.
std::size_t bytesThatLeft(SerialPort &device) {
  const std::size_t queued = queuedOutput(device.fd);
  const std::size_t left =
      queued < device.outputInKernel ? device.outputInKernel - queued : 0;
  device.outputInKernel -= left;
  return left;
}

} // namespace

std::size_t queuedOutput(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0
             ? static_cast<std::size_t>(queued)
             : 0;
}

// A write request counts as taken once its bytes have left the kernel's
// output queue, as a synchronous write on Windows returns once the device
// has them: write() alone succeeds at once and leaves the bytes queued
// while the device holds them back. So the bytes handed to the kernel are
// reported as taken only as TIOCOUTQ shows them gone, and the send path's
// bound on a device that takes nothing covers the queue too. The send path
// abandons a write that failed, so bytes still in the kernel at a call are
// always the write under way's. A device without modem lines (a
// pseudo-terminal) has nothing that could hold bytes in its queue: there
// they are taken once written, with no look at the queue.
std::optional<std::size_t> SerialPort::writeSome(const unsigned char *bytes,
                                                 std::size_t length,
                                                 const platform::Deadline &) {
  if (outputInKernel > 0) {
    const std::size_t left = bytesThatLeft(*this);
    if (left > 0 || outputInKernel == length) {
      return left;
    }
  }
  if (holdsOutputBack(*this)) {
    return 0;
  }
  for (;;) {
    const ssize_t written =
        write(fd, bytes + outputInKernel, length - outputInKernel);
    if (written >= 0 && !reportsModemLines) {
      return static_cast<std::size_t>(written);
    }
    if (written >= 0) {
      outputInKernel += static_cast<std::size_t>(written);
      return bytesThatLeft(*this);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return 0;
    }
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

void SerialPort::waitForOutput(const platform::Deadline &deadline) {
  const std::int64_t remainingMs = deadline.millisecondsLeft();
  if (remainingMs <= 0) {
    return;
  }
  // Bytes in the kernel's queue leave at the line's pace, a millisecond a
  // byte at 9600 baud; no descriptor event tells of it, nor of DSR or CTS.
  constexpr int kDrainPollMs = 2;
  constexpr int kModemPollMs = 10;
  if (outputInKernel > 0) {
    (void)poll(nullptr, 0, kDrainPollMs);
    return;
  }
  if (holdsOutputBack(*this)) {
    (void)poll(nullptr, 0, kModemPollMs);
    return;
  }
  constexpr std::int64_t kLongestPollMs = 1000;
  pollfd output{fd, POLLOUT, 0};
  (void)poll(&output, 1,
             static_cast<int>(remainingMs < kLongestPollMs ? remainingMs
                                                           : kLongestPollMs));
}

// Bytes of the failed write may still wait in the kernel's queue, and would
// go out once the device takes output again.
void SerialPort::abandonOutput() {
  if (outputInKernel > 0) {
    (void)tcflush(fd, TCOFLUSH);
    outputInKernel = 0;
  }
}

} // namespace vovidi::linux_platform
