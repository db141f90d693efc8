// A TCP connection as a Linux socket: resolved, connected without
// blocking, kept alive, read and written without blocking, polled.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/network.h"

namespace vovidi::linux_platform {

namespace {

using platform::Connection;
using platform::Deadline;

// The first probe after four quiet seconds, then two seconds apart, three
// unanswered ending it: ten seconds. Data sent and not acknowledged gives
// up as soon, where the probes would wait behind it.
constexpr int kKeepAliveIdleSeconds = 4;
constexpr int kKeepAliveIntervalSeconds = 2;
constexpr int kKeepAliveProbes = 3;
constexpr unsigned kUnacknowledgedMs = 10'000;
// A wait looks at the calendar clock again at least this often.
constexpr std::int64_t kLongestPollMs = 1000;

int pollMs(const Deadline &deadline) {
  return static_cast<int>(
      std::clamp<std::int64_t>(deadline.millisecondsLeft(), 0, kLongestPollMs));
}

// Each option is a help against a dead peer or a slow command, never a
// condition of connecting: a system that lacks one connects without it.
void setOptions(int fd) {
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds,
                   sizeof kKeepAliveIdleSeconds);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                   sizeof kKeepAliveIntervalSeconds);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes,
                   sizeof kKeepAliveProbes);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedMs,
                   sizeof kUnacknowledgedMs);
}

bool wouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

class Socket final : public Connection {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() override {
    if (fd_ >= 0) {
      (void)::close(fd_);
    }
  }

  std::optional<std::size_t> receive(unsigned char *bytes,
                                     std::size_t length) override {
    if (lost_) {
      return std::nullopt;
    }
    const ssize_t got = recv(fd_, bytes, length, MSG_DONTWAIT);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && wouldBlock(errno)) {
      return 0;
    }
    lost_ = true; // an orderly close, a reset, or keep-alive given up
    return std::nullopt;
  }

  std::optional<std::size_t> send(const unsigned char *bytes,
                                  std::size_t length) override {
    if (lost_) {
      return std::nullopt;
    }
    const ssize_t sent =
        ::send(fd_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      return static_cast<std::size_t>(sent);
    }
    if (wouldBlock(errno)) {
      return 0;
    }
    lost_ = true;
    return std::nullopt;
  }

  void waitForReceive(const Deadline &deadline) override {
    waitFor(POLLIN, deadline);
  }
  void waitForSend(const Deadline &deadline) override {
    waitFor(POLLOUT, deadline);
  }

  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  void waitFor(short events, const Deadline &deadline) {
    pollfd watched{fd_, events, 0};
    (void)poll(&watched, 1, pollMs(deadline));
  }

  int fd_;
  bool lost_ = false;
};

// Connects one address, waiting for the answer until the deadline: the
// socket, or -1 with why set.
int connectAddress(const addrinfo &address, const Deadline &deadline,
                   std::string &why) {
  const int fd = socket(address.ai_family,
                        address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  setOptions(fd);
  int error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
  }
  while (error == EINPROGRESS || error == EINTR) {
    if (deadline.hasPassed()) {
      error = ETIMEDOUT;
      break;
    }
    pollfd watched{fd, POLLOUT, 0};
    if (poll(&watched, 1, pollMs(deadline)) > 0) {
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  if (error == 0) {
    return fd;
  }
  why = error == ECONNREFUSED ? platform::kConnectionRefused
        : error == ETIMEDOUT  ? platform::kNoAnswer
                              : std::strerror(error);
  (void)::close(fd);
  return -1;
}

} // namespace

} // namespace vovidi::linux_platform

namespace vovidi::platform {

Connection *connectTcp(const std::string &host, std::uint16_t port,
                       const Deadline &deadline, std::string &why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *addresses = nullptr;
  const std::string service = std::to_string(port);
  const int resolved =
      getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (resolved != 0) {
    why = resolved == EAI_NONAME || resolved == EAI_NODATA ||
                  resolved == EAI_FAMILY
              ? kNoSuchHost
              : gai_strerror(resolved);
    return nullptr;
  }
  int fd = -1;
  for (const addrinfo *address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = linux_platform::connectAddress(*address, deadline, why);
  }
  freeaddrinfo(addresses);
  return fd >= 0 ? new linux_platform::Socket(fd) : nullptr;
}

} // namespace vovidi::platform
