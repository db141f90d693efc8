// Network ports through the real libraries, against ser2net started by the
// test on 127.0.0.1: its raw TCP accepter for "socket://" and its telnet
// accepter with the com port option for "rfc2217://", each case on its own
// port with its own configuration, the connector on the simulator's
// pseudo-terminal; and a port nobody listens on, a server that never
// answers the telnet options, a server that goes during a read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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
    const auto started = Clock::now();
    const Reply reply = open(port);
    EXPECT_LT(secondsSince(started), 1.0 + boxSeconds());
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
