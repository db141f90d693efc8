// Network ports through the real libraries, against ser2net started by the
// test on 127.0.0.1: its raw TCP accepter for "socket://" and its telnet
// accepter with the com port option for "rfc2217://", each case on its own
// port with its own configuration, the connector on the simulator's
// pseudo-terminal; and a port nobody listens on, a server that never
// answers the telnet options, a server that goes during a read, and
// hostile servers of the test's own that never let the socket run dry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/e2e/end_to_end.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/trace_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A socket bound to a free port of 127.0.0.1, listening or not.
class LocalPort {
public:
  explicit LocalPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        (listening && listen(fd_, 4) != 0)) {
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    number_ = ntohs(address.sin_port);
  }
  ~LocalPort() { release(); }
  LocalPort(const LocalPort &) = delete;
  LocalPort &operator=(const LocalPort &) = delete;

  int number() const { return number_; }
  int fd() const { return fd_; }
  // Frees the number for another program to listen on.
  void release() {
    if (fd_ >= 0) {
      (void)close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
  int number_ = 0;
};

bool acceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected =
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  (void)close(fd);
  return connected;
}

// ser2net in the foreground with one connection: the accepter given, on a
// free port of 127.0.0.1, to the terminal at 9600 8N1 with its modem
// lines ignored (a pseudo-terminal has none).
class Ser2net {
public:
  Ser2net(const std::string &accepter, const std::string &device) {
    LocalPort free(false);
    port_ = free.number();
    free.release();
    config_ = "/tmp/vovidi-ser2net-" + std::to_string(getpid()) + "-" +
              std::to_string(port_) + ".yaml";
    std::ofstream(config_) << "connection: &con1\n  accepter: " << accepter
                           << ",127.0.0.1," << port_
                           << "\n  connector: serialdev," << device
                           << ",9600n81,local\n";
    start();
  }
  ~Ser2net() {
    stop();
    unlink(config_.c_str());
  }

  int port() const { return port_; }
  void start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ser2net", "-n", "-d", "-c", config_});
    for (int tries = 0; tries < 100 && !acceptsConnections(port_); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Each probe's connection was opened on the device and closed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  void stop() {
    if (process_) {
      (void)process_->stop(SIGKILL, 2000);
      process_.reset();
    }
  }

private:
  int port_ = 0;
  std::string config_;
  std::unique_ptr<ChildProcess> process_;
};

class NetworkPort : public EndToEnd {
protected:
  std::string query(const std::string &command) {
    EXPECT_SUCCEEDS(host().call("put " + hex(command)));
    const Reply reply = host().call("get 200");
    EXPECT_EQ(reply.status, 1);
    return reply.results.empty() ? "" : unhex(reply.results[0]);
  }

  static std::string name(const char *scheme, int port) {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(port);
  }
};

// The lost connection is told once, on the read that saw it.
void expectTheLossToldOnceByTheRead(const std::string &trace) {
  int told = 0;
  for (const TraceLine &line : traceLines(trace)) {
    if (line.call.find("reason=\"connection lost\"") != std::string::npos) {
      ++told;
      EXPECT_EQ(line.call.rfind("SerGet size=", 0), 0u) << line.call;
      EXPECT_EQ(line.status, 0);
    }
  }
  EXPECT_EQ(told, 1);
}

constexpr char kIdentity[] = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0";

TEST_F(NetworkPort, TheSimulatorAnswersItsIdentityThroughARawTcpPort) {
  Simulator simulator;
  Ser2net server("tcp", simulator.devicePath());
  EXPECT_SUCCEEDS(open(name("socket://", server.port())));
  EXPECT_EQ(query("*IDN?"), kIdentity);
  EXPECT_EQ(query("*IDN?"), kIdentity);
  EXPECT_SUCCEEDS(close());
}

// A pseudo-terminal has no modem lines, which ser2net reports as all off:
// only with no handshake does anything go through it.
constexpr char kNoHandshake[] = "x handshake=none";

TEST_F(NetworkPort, TheSimulatorAnswersItsIdentityThroughAnRfc2217Port) {
  Simulator simulator;
  Ser2net server("telnet(rfc2217),tcp", simulator.devicePath());
  EXPECT_SUCCEEDS(open(name("rfc2217://", server.port()), kNoHandshake));
  EXPECT_EQ(query("*IDN?"), kIdentity);
  EXPECT_SUCCEEDS(close());
}

// IAC (0xFF) doubled on the way out and undoubled on the way in, and no
// other byte touched, with a raw terminal at the far end.
TEST_F(NetworkPort, EveryByteValueCrossesAnRfc2217PortBothWays) {
  PseudoTerminal terminal;
  Ser2net server("telnet(rfc2217),tcp", terminal.terminalPath());
  EXPECT_SUCCEEDS(open(name("rfc2217://", server.port()),
                       kNoHandshake + std::string(" eol=none")));
  std::string all;
  for (int value = 1; value < 256; ++value) {
    all += static_cast<char>(value);
  }
  // SerPut ends its text at NUL: 0x00 goes on its own as the line end
  // never does, so it is sent by the instrument's side only.
  EXPECT_SUCCEEDS(host().call("put " + hex(all)));
  EXPECT_EQ(terminal.receive(all.size()), all);
  const std::string back = std::string(1, '\0') + all;
  terminal.send(back);
  std::string received;
  for (std::size_t i = 0; i < back.size(); ++i) {
    const Reply reply = host().call("getchar " + hex("?"));
    ASSERT_EQ(reply.status, 1) << "byte " << i;
    ASSERT_EQ(reply.results.size(), 2u);
    received += unhex(reply.results[1]);
  }
  EXPECT_EQ(received, back);
  EXPECT_SUCCEEDS(close());
}

TEST_F(NetworkPort, TheModesRateReachesTheTerminalThroughTheServer) {
  PseudoTerminal terminal;
  Ser2net server("telnet(rfc2217),tcp", terminal.terminalPath());
  EXPECT_SUCCEEDS(open(name("rfc2217://", server.port()),
                       "x baud=19200 frame=7E1 handshake=none"));
  const termios applied = terminal.terminalSettings();
  EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B19200));
  // ser2net confirmed 7E1 too; a pseudo-terminal keeps 8 bits and no
  // parity whatever it is set to, so only the rate can be seen there.
  EXPECT_SUCCEEDS(close());
}

TEST_F(NetworkPort, ARawTcpPortRefusesAModeThatSetsALine) {
  Simulator simulator;
  Ser2net server("tcp", simulator.devicePath());
  const std::string port = name("socket://", server.port());
  for (const char *mode : {"x baud=19200", "x frame=7E1", "x handshake=dsr"}) {
    SCOPED_TRACE(mode);
    const Reply reply = open(port, mode);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.boxes, (std::vector<std::string>{
                               boxLine("Bad parameters for port", port)}));
  }
  EXPECT_SUCCEEDS(open(port, "x handshake=none wait=2 eol=cr"));
  EXPECT_SUCCEEDS(close());
}

// ser2net confirms the line it set; its pseudo-terminal, which has no modem
// lines, is reported with DSR off, so the open is all a DTR/DSR port does.
TEST_F(NetworkPort, AnRfc2217PortOpensWithTheLineTheServerConfirmed) {
  PseudoTerminal terminal;
  Ser2net server("telnet(rfc2217),tcp", terminal.terminalPath());
  const auto started = Clock::now();
  EXPECT_SUCCEEDS(open(name("rfc2217://", server.port())));
  EXPECT_LT(secondsSince(started), 5.0);
  EXPECT_SUCCEEDS(close());
  // And again, on a new connection.
  EXPECT_SUCCEEDS(open(name("rfc2217://", server.port())));
  EXPECT_SUCCEEDS(close());
}

TEST_F(NetworkPort, APortNobodyListensOnFailsTheOpenAtOnce) {
  LocalPort unused(false);
  const int number = unused.number();
  unused.release();
  for (const char *scheme : {"socket://", "rfc2217://"}) {
    SCOPED_TRACE(scheme);
    const std::string port = name(scheme, number);
    const double boxBefore = boxSeconds();
    const auto started = Clock::now();
    const Reply reply = open(port);
    const double took = secondsSince(started);
    // Each of its two boxes takes what a box beside it takes.
    EXPECT_LT(took, 1.0 + 2 * std::max(boxBefore, boxSeconds()));
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.boxes, (std::vector<std::string>{
                               boxLine("Can't open comm port", port),
                               boxLine("Bad parameters for port", port)}));
  }
}

// The listener's queue accepts the connection; nobody ever reads it.
TEST_F(NetworkPort, AServerThatNeverAnswersTheTelnetOptionsFailsWithinTheWait) {
  LocalPort silent(true);
  const std::string port = name("rfc2217://", silent.number());
  const auto started = Clock::now();
  const Reply reply = open(port);
  EXPECT_LT(secondsSince(started), 11.0 + boxSeconds());
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.boxes, (std::vector<std::string>{
                             boxLine("Bad parameters for port", port)}));
  EXPECT_SUCCEEDS(close());
}

// On either scheme: the read ends within its wait with its box, the trace
// says why on the call that saw it, and the server back is connected again.
TEST_F(NetworkPort, AServerKilledDuringAReadEndsItAndALaterOpenConnectsAgain) {
  struct Case {
    const char *scheme;
    const char *accepter;
    const char *mode;
  };
  for (const Case &c :
       {Case{"socket://", "tcp", "x"},
        Case{"rfc2217://", "telnet(rfc2217),tcp", kNoHandshake}}) {
    SCOPED_TRACE(c.scheme);
    const std::string trace =
        "/tmp/vovidi-network-trace-" + std::to_string(getpid()) + ".log";
    unlink(trace.c_str());
    const auto traced =
        target().startHost({"VOVIDI01_TRACE=" + target().nameOfFile(trace)});
    Simulator simulator;
    Ser2net server(c.accepter, simulator.devicePath());
    const std::string port = name(c.scheme, server.port());
    const std::string mode = c.mode;
    EXPECT_SUCCEEDS(traced->call("open " + hex(port) + " " + hex(mode)));
    std::thread killer([&server] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      server.stop();
    });
    const auto started = Clock::now();
    const Reply reply = traced->call("get 200");
    const double took = secondsSince(started);
    killer.join();
    EXPECT_EQ(reply.status, 0);
    EXPECT_LT(took, 11.0 + boxSeconds());
    EXPECT_EQ(reply.boxes.size(), 1u);

    server.start();
    EXPECT_SUCCEEDS(traced->call("close"));
    EXPECT_SUCCEEDS(traced->call("open " + hex(port) + " " + hex(mode)));
    EXPECT_SUCCEEDS(traced->call("put " + hex("*IDN?")));
    const Reply identity = traced->call("get 200");
    EXPECT_EQ(identity.status, 1);
    EXPECT_EQ(identity.results.empty() ? "" : unhex(identity.results[0]),
              kIdentity);
    EXPECT_SUCCEEDS(traced->call("close"));

    expectTheLossToldOnceByTheRead(trace);
    unlink(trace.c_str());
  }
}

// A server of the test's own on 127.0.0.1 that never lets the socket run
// dry: it accepts one connection, answers the telnet options and confirms
// every com port request it is sent (or, told to be silent, answers
// nothing), and once told to flood sends `before` and then `flood` over and
// over, as fast as the connection takes it, until it is stopped. Every loop
// ends within a minute whatever the client does.
class HostileServer {
public:
  HostileServer(bool negotiates, std::string before, std::string flood)
      : listener_(true), negotiates_(negotiates), before_(std::move(before)),
        flood_(std::move(flood)), thread_([this] { serve(); }) {}
  ~HostileServer() {
    stopped_ = true;
    thread_.join();
  }
  HostileServer(const HostileServer &) = delete;
  HostileServer &operator=(const HostileServer &) = delete;

  int port() const { return listener_.number(); }
  void startFlood() { flooding_ = true; }

private:
  static constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251,
                                 kDo = 253, kWont = 252, kComPort = 44,
                                 kServerCode = 100;
  static constexpr auto kLongestRun = std::chrono::seconds(60);

  bool readable(int fd, int ms) const {
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, ms) > 0;
  }

  void serve() {
    const auto until = Clock::now() + kLongestRun;
    while (!stopped_ && Clock::now() < until && !readable(listener_.fd(), 50)) {
    }
    if (stopped_ || Clock::now() >= until) {
      return;
    }
    const int fd = accept(listener_.fd(), nullptr, nullptr);
    if (fd < 0) {
      return;
    }
    std::string pending;
    while (!stopped_ && Clock::now() < until && !flooding_) {
      if (readable(fd, 20)) {
        char buffer[512];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        if (negotiates_) {
          sendAll(fd, answers(pending));
        }
      }
    }
    if (flooding_) {
      sendAll(fd, before_);
      std::string many;
      while (many.size() < 64 * 1024) {
        many += flood_;
      }
      // Each send blocks while the client's side is full, so that the
      // stop is looked at between sends, never missed.
      while (!stopped_ && Clock::now() < until &&
             sendAll(fd, many.substr(0, 4096))) {
      }
    }
    (void)close(fd);
  }

  bool sendAll(int fd, const std::string &bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size() && !stopped_) {
      pollfd watched{fd, POLLOUT, 0};
      if (poll(&watched, 1, 50) <= 0) {
        continue;
      }
      const ssize_t n =
          send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
  }

  // The answers to every whole unit the client sent, which are taken from
  // `pending`: DO for WILL, WILL for DO, and each com port request
  // confirmed with its value.
  static std::string answers(std::string &pending) {
    std::string reply;
    std::size_t at = 0;
    while (at < pending.size()) {
      const auto byte = static_cast<unsigned char>(pending[at]);
      if (byte != kIac) {
        ++at;
        continue;
      }
      if (at + 2 >= pending.size()) {
        break;
      }
      const auto verb = static_cast<unsigned char>(pending[at + 1]);
      const auto option = static_cast<unsigned char>(pending[at + 2]);
      if (verb == kWill || verb == kDo) {
        reply += {static_cast<char>(kIac),
                  static_cast<char>(verb == kWill ? kDo : kWill),
                  static_cast<char>(option)};
        at += 3;
      } else if (verb == kSb) {
        const std::size_t end = pending.find(
            std::string{static_cast<char>(kIac), static_cast<char>(kSe)},
            at + 3);
        if (end == std::string::npos) {
          break;
        }
        std::string answer = pending.substr(at, end + 2 - at);
        if (option == kComPort && answer.size() > 3) {
          answer[3] = static_cast<char>(static_cast<unsigned char>(answer[3]) +
                                        kServerCode);
        }
        reply += answer;
        at = end + 2;
      } else {
        at += verb >= kWont ? 3 : 2;
      }
    }
    pending.erase(0, at);
    return reply;
  }

  LocalPort listener_;
  const bool negotiates_;
  const std::string before_;
  const std::string flood_;
  std::atomic<bool> flooding_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// Whatever the peer sends, an open or a read with a wait of a second ends
// within that second and a tenth, beyond what the machine added to a plain
// sleep of a second beside it and to a box: against a sub-negotiation
// never ended, an IAC NOP without end, and data the line skips without end.
TEST_F(NetworkPort, AHostilePeerHoldsNoOpenAndNoReadPastItsWait) {
  const std::string endlessSub = {'\xff', '\xfa', '\x2c', '\x6b'};
  const std::string nop = {'\xff', '\xf1'};
  const struct {
    const char *name;
    const char *scheme;
    bool afterTheOpen; // else from the connection on
    std::string before;
    std::string flood;
  } cases[] = {
      {"an endless sub-negotiation at the open", "rfc2217://", false,
       endlessSub, "x"},
      {"IAC NOP without end at the open", "rfc2217://", false, "", nop},
      {"an endless sub-negotiation after the open", "rfc2217://", true,
       endlessSub, "x"},
      {"IAC NOP without end after the open", "rfc2217://", true, "", nop},
      {"data the line skips, over telnet", "rfc2217://", true, "", "\x01"},
      {"data the line skips, raw", "socket://", true, "", "\x01"},
  };
  const std::string mode = "x handshake=none wait=1";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(c.afterTheOpen, c.before, c.flood);
    const std::string port = name(c.scheme, server.port());
    std::string call = "open " + hex(port) + " " + hex(mode);
    if (c.afterTheOpen) {
      EXPECT_SUCCEEDS(host().call(call));
      call = "get 200";
    }
    server.startFlood();
    const double boxBefore = boxSeconds();
    const Reply reply = host().call("beside 1 " + call);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.boxes.size(), 1u);
    const double margin = reply.late + std::max(boxBefore, boxSeconds());
    EXPECT_LE(reply.waited, 1.1 + margin)
        << "a plain sleep beside it ended " << reply.late << " s late";
    EXPECT_SUCCEEDS(close());
  }
}

// A peer that goes silent, with neither a close nor a reset: the loopback
// of a network namespace of the test's own taken down under an open
// connection, so that nothing answers the keep-alive probes any more. Never
// run in a namespace another program shares, whose loopback it would take.
class SilentPeer : public NetworkPort {
protected:
  void SetUp() override {
    if (sameNamespace("/proc/self/ns/net", "/proc/1/ns/net")) {
      GTEST_SKIP() << "needs a network namespace of its own "
                      "(tests/network/own_network.sh)";
    }
    NetworkPort::SetUp();
  }

  static bool sameNamespace(const char *a, const char *b) {
    char first[64] = {};
    char second[64] = {};
    return readlink(a, first, sizeof first - 1) > 0 &&
           readlink(b, second, sizeof second - 1) > 0 &&
           std::string(first) == second;
  }

  static void setLoopback(const char *state) {
    ChildProcess ip({"ip", "link", "set", "lo", state});
    ASSERT_EQ(ip.stop(0, 10'000), 0) << ip.takeErrors();
  }
};

// Keep-alive gives the connection up ten seconds after its last packet,
// where the system's own default would wait for hours: the read, whose
// wait is twice as long, is told the connection was lost. As with an
// adapter pulled out, the read still ends with its wait.
TEST_F(SilentPeer, IsToldLostByKeepAliveWithinTheReadsWait) {
  LocalPort listener(true);
  const std::string port = name("socket://", listener.number());
  const std::string trace =
      "/tmp/vovidi-silent-peer-trace-" + std::to_string(getpid()) + ".log";
  unlink(trace.c_str());
  const auto traced =
      target().startHost({"VOVIDI01_TRACE=" + target().nameOfFile(trace)});
  const std::string mode = "x wait=20";
  EXPECT_SUCCEEDS(traced->call("open " + hex(port) + " " + hex(mode)));
  setLoopback("down");
  const Reply reply = traced->call("get 200");
  setLoopback("up");
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.boxes.size(), 1u);

  // The listener is still there: a new open connects to it again.
  EXPECT_SUCCEEDS(traced->call("close"));
  EXPECT_SUCCEEDS(traced->call("open " + hex(port) + " " + hex(mode)));
  EXPECT_SUCCEEDS(traced->call("put " + hex("*IDN?")));
  EXPECT_SUCCEEDS(traced->call("close"));
  expectTheLossToldOnceByTheRead(trace);
  unlink(trace.c_str());
}

} // namespace
