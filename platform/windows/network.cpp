// A TCP connection as a Winsock socket: resolved, connected without
// blocking, kept alive, read and written without blocking, waited for with
// select. Winsock is started at the first connection and left started: the
// library never knows its last one.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <mstcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/network.h"
#include "platform/windows/system_message.h"

namespace vovidi::windows_platform {

namespace {

using platform::Connection;
using platform::Deadline;

// The first probe after four quiet seconds, then Windows' ten probes 600 ms
// apart: a dead peer is given up after ten seconds.
constexpr ULONG kKeepAliveIdleMs = 4000;
constexpr ULONG kKeepAliveIntervalMs = 600;
// A wait looks at the calendar clock again at least this often.
constexpr std::int64_t kLongestWaitMs = 1000;

bool winsockStarted(std::string &why) {
  static std::once_flag once;
  static int started = -1;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) {
    why = systemMessage(static_cast<DWORD>(started));
  }
  return started == 0;
}

timeval waitTime(const Deadline &deadline) {
  const std::int64_t ms =
      std::clamp<std::int64_t>(deadline.millisecondsLeft(), 0, kLongestWaitMs);
  timeval time{};
  time.tv_sec = static_cast<long>(ms / 1000);
  time.tv_usec = static_cast<long>(ms % 1000 * 1000);
  return time;
}

// Each option is a help against a dead peer or a slow command, never a
// condition of connecting.
void setOptions(SOCKET socket) {
  const BOOL on = TRUE;
  (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY,
                   reinterpret_cast<const char *>(&on), sizeof on);
  tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
  DWORD returned = 0;
  (void)WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive,
                 nullptr, 0, &returned, nullptr, nullptr);
}

bool wouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// Waits until the socket is readable, writable, or has failed, or until the
// time given.
bool waitFor(SOCKET socket, bool forWriting, const Deadline &deadline) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval time = waitTime(deadline);
  return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                &failed, &time) > 0;
}

// The largest count Winsock takes at once.
int chunk(std::size_t length) {
  return static_cast<int>(std::min<std::size_t>(length, 1u << 30));
}

class Socket final : public Connection {
public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() override {
    if (socket_ != INVALID_SOCKET) {
      (void)closesocket(socket_);
    }
  }

  std::optional<std::size_t> receive(unsigned char *bytes,
                                     std::size_t length) override {
    if (lost_) {
      return std::nullopt;
    }
    const int got =
        recv(socket_, reinterpret_cast<char *>(bytes), chunk(length), 0);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got == SOCKET_ERROR && wouldBlock(WSAGetLastError())) {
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
    const int sent = ::send(socket_, reinterpret_cast<const char *>(bytes),
                            chunk(length), 0);
    if (sent != SOCKET_ERROR) {
      return static_cast<std::size_t>(sent);
    }
    if (wouldBlock(WSAGetLastError())) {
      return 0;
    }
    lost_ = true;
    return std::nullopt;
  }

  void waitForReceive(const Deadline &deadline) override {
    (void)waitFor(socket_, false, deadline);
  }
  void waitForSend(const Deadline &deadline) override {
    (void)waitFor(socket_, true, deadline);
  }

  bool close() override {
    const SOCKET socket = socket_;
    socket_ = INVALID_SOCKET;
    return closesocket(socket) == 0;
  }

private:
  SOCKET socket_;
  bool lost_ = false;
};

// Connects one address, waiting for the answer until the deadline: the
// socket, or INVALID_SOCKET with why set.
SOCKET connectAddress(const addrinfo &address, const Deadline &deadline,
                      std::string &why) {
  const SOCKET socket =
      WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                 nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    why = systemMessage(static_cast<DWORD>(WSAGetLastError()));
    return INVALID_SOCKET;
  }
  u_long nonBlocking = 1;
  (void)ioctlsocket(socket, FIONBIO, &nonBlocking);
  setOptions(socket);
  int error = 0;
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) ==
      SOCKET_ERROR) {
    error = WSAGetLastError();
  }
  while (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) {
    if (deadline.hasPassed()) {
      error = WSAETIMEDOUT;
      break;
    }
    if (waitFor(socket, true, deadline)) {
      int size = sizeof error;
      if (getsockopt(socket, SOL_SOCKET, SO_ERROR,
                     reinterpret_cast<char *>(&error), &size) != 0) {
        error = WSAGetLastError();
      }
    }
  }
  if (error == 0) {
    return socket;
  }
  why = error == WSAECONNREFUSED ? platform::kConnectionRefused
        : error == WSAETIMEDOUT  ? platform::kNoAnswer
                                 : systemMessage(static_cast<DWORD>(error));
  (void)closesocket(socket);
  return INVALID_SOCKET;
}

} // namespace

} // namespace vovidi::windows_platform

namespace vovidi::platform {

Connection *connectTcp(const std::string &host, std::uint16_t port,
                       const Deadline &deadline, std::string &why) {
  if (!windows_platform::winsockStarted(why)) {
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *addresses = nullptr;
  const std::string service = std::to_string(port);
  const int resolved =
      getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
  if (resolved != 0) {
    why = resolved == WSAHOST_NOT_FOUND || resolved == WSANO_DATA
              ? kNoSuchHost
              : windows_platform::systemMessage(static_cast<DWORD>(resolved));
    return nullptr;
  }
  SOCKET socket = INVALID_SOCKET;
  for (const addrinfo *address = addresses;
       address != nullptr && socket == INVALID_SOCKET;
       address = address->ai_next) {
    socket = windows_platform::connectAddress(*address, deadline, why);
  }
  freeaddrinfo(addresses);
  return socket != INVALID_SOCKET ? new windows_platform::Socket(socket)
                                  : nullptr;
}

} // namespace vovidi::platform
