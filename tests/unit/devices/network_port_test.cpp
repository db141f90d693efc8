// The network device over the fake network: a telnet server scripted in
// the test (options agreed, com port requests confirmed or not, modem state
// reported), the data both ways, and a peer that goes.
#include <map>
#include <sstream>

#include "VOVIDI01_instruments.h"
#include "devices/network/telnet.h"
#include "tests/unit/link/link_test.h"

namespace {

namespace telnet = vovidi::devices::telnet;
using fake::Server;
using Lines = std::vector<std::string>;

constexpr char kAddress[] = "127.0.0.1:2217";
constexpr char kRfc2217[] = "rfc2217://127.0.0.1:2217";
constexpr char kSocket[] = "socket://127.0.0.1:2217";
constexpr char kFile[] = "trace.log";

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

std::string modemState(unsigned char state) {
  return bytes({telnet::kIac, telnet::kSb, telnet::kOptionComPort,
                7 + telnet::kServerCode, state, telnet::kIac, telnet::kSe});
}

// A com port server: agrees to every option the client asks for, and
// confirms each request with its value, or with the one the test puts in
// its place; silent when told to be.
struct TelnetServer {
  bool answersOptions = true;
  std::map<unsigned char, std::uint32_t> confirmedInstead; // by command

  void operator()(Server &server, const std::string &sent) const {
    if (!answersOptions) {
      return;
    }
    std::string reply;
    for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
      if (static_cast<unsigned char>(sent[i]) != telnet::kIac) {
        continue;
      }
      const auto verb = static_cast<unsigned char>(sent[i + 1]);
      const auto option = static_cast<unsigned char>(sent[i + 2]);
      if (verb == telnet::kWill) {
        reply += bytes({telnet::kIac, telnet::kDo, option});
        i += 2;
      } else if (verb == telnet::kDo) {
        reply += bytes({telnet::kIac, telnet::kWill, option});
        i += 2;
      } else if (verb == telnet::kSb && option == telnet::kOptionComPort) {
        const std::size_t end =
            sent.find(bytes({telnet::kIac, telnet::kSe}), i + 4);
        const auto command = static_cast<unsigned char>(sent[i + 3]);
        std::string value = sent.substr(i + 4, end - (i + 4));
        if (const auto instead = confirmedInstead.find(command);
            instead != confirmedInstead.end()) {
          value = command == 1
                      ? bytes({0, 0,
                               static_cast<unsigned char>(instead->second >> 8),
                               static_cast<unsigned char>(instead->second)})
                      : bytes({static_cast<unsigned char>(instead->second)});
        }
        reply +=
            bytes({telnet::kIac, telnet::kSb, telnet::kOptionComPort,
                   static_cast<unsigned char>(command + telnet::kServerCode)}) +
            value + bytes({telnet::kIac, telnet::kSe});
        i = end + 1;
      }
    }
    if (!reply.empty()) {
      server.say(reply, fake::platform().elapsedMs);
    }
  }
};

class NetworkPortTest : public LinkTest {
protected:
  void SetUp() override {
    LinkTest::SetUp();
    platform().traceVariable = kFile;
  }
  void TearDown() override { SerClose(); }

  Server &server(TelnetServer answer = {}) {
    Server &server = platform().servers[kAddress];
    server.answer = answer;
    return server;
  }

  // The trace's lines without their date, time and process.
  Lines traceBodies() {
    Lines bodies;
    std::istringstream stream(platform().files[kFile]);
    std::string line;
    while (std::getline(stream, line)) {
      bodies.push_back(line.substr(line.find(' ', line.find("pid=")) + 1));
    }
    return bodies;
  }

  // The data the server received after the negotiation and the settings:
  // every send after the one that carried the purge.
  std::string dataReceived(const Server &server) {
    const std::string purge =
        bytes({telnet::kIac, telnet::kSb, telnet::kOptionComPort, 12, 3,
               telnet::kIac, telnet::kSe});
    std::string data;
    bool purged = false;
    for (const std::string &sent : server.sends) {
      if (purged) {
        data += sent;
      }
      purged = purged || sent.find(purge) != std::string::npos;
    }
    return data;
  }
};

TEST_F(NetworkPortTest, AnRfc2217OpenAgreesTheOptionsAndChecksTheLineSettings) {
  Server &peer = server();
  SerOpen(kRfc2217, "x");
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
  // The opening requests in one send, then the line, DTR, RTS, the masks
  // and the purge in one more: each a single segment.
  ASSERT_GE(peer.sends.size(), 2u);
  std::vector<unsigned char> settings;
  for (const telnet::ComPortRequest &request :
       telnet::lineRequests(vovidi::platform::LineSettings{})) {
    telnet::encodeRequest(request, settings);
  }
  telnet::encodeRequest(telnet::purgeRequest(telnet::Purge::Both), settings);
  EXPECT_NE(std::find(peer.sends.begin(), peer.sends.end(),
                      std::string(settings.begin(), settings.end())),
            peer.sends.end());
  EXPECT_EQ(traceBodies(),
            Lines{"SerOpen port=\"rfc2217://127.0.0.1:2217\" mode=\"x\" -> "
                  "network=\"connected to 127.0.0.1:2217, 9600 8N1 "
                  "handshake=dsr confirmed\" status=1 took=0.000ms"});
}

// A setting the server confirms with another value, or never confirms, is
// refused as a local port's refused setting: the settings box, the port
// kept, the reason in the trace, naming what the server keeps where its
// answer is a value a line can have.
TEST_F(NetworkPortTest, ASettingTheServerDoesNotConfirmRefusesTheOpen) {
  const struct {
    const char *name;
    TelnetServer answer;
    std::string reason;
    std::int64_t tookMs;
  } cases[] = {
      {"a baud rate confirmed as another", TelnetServer{true, {{1, 4800}}},
       "baud 9600 not taken: the port keeps 4800", 0},
      {"a parity confirmed as another", TelnetServer{true, {{3, 2}}},
       "frame 8N1 not taken: the port keeps 8O1", 0},
      {"a stop size confirmed as another", TelnetServer{true, {{4, 3}}},
       "frame 8N1 not taken: the port keeps 8N1.5", 0},
      {"hardware flow confirmed for none", TelnetServer{true, {{5, 3}}},
       "handshake dsr not taken: the port keeps dsr+cts", 0},
      {"a value no line has", TelnetServer{true, {{3, 9}}},
       "rfc2217 127.0.0.1:2217: parity 1 refused by the server", 0},
      {"options never answered", TelnetServer{false, {}},
       "rfc2217 127.0.0.1:2217: the server did not answer the telnet "
       "options",
       10'000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().traceVariable = kFile;
    server(c.answer);
    const std::int64_t startMs = platform().elapsedMs;
    SerOpen(kRfc2217, "x");
    EXPECT_EQ(SerOK(), 0);
    EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", kRfc2217)});
    EXPECT_LE(platform().elapsedMs - startMs, c.tookMs);
    const Lines lines = traceBodies();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("reason=\"" + c.reason + "\""), std::string::npos)
        << lines[0];
    SerClose();
    EXPECT_EQ(SerOK(), 1);
  }
}

// Output waits while the server reports DSR off, and input that arrives
// meanwhile is dropped; both go on once DSR is back.
std::string controlRequest(std::uint8_t value) {
  std::vector<unsigned char> wire;
  telnet::encodeRequest({telnet::ComPortCommand::SetControl, value}, wire);
  return std::string(wire.begin(), wire.end());
}

std::string handleReason(int32_t handle) {
  char reason[200];
  (void)VdiReason(handle, reason, sizeof reason);
  return reason;
}

// DTR, RTS and a break go to the server as its controls, and each holds
// only once the server has confirmed it.
TEST_F(NetworkPortTest, LineControlsAreTheServersToConfirm) {
  Server &peer = server();
  const int32_t handle = VdiOpen(kRfc2217, "handshake=none wait=1");
  ASSERT_GT(handle, 0) << handleReason(0);
  peer.sends.clear();
  EXPECT_EQ(VdiSetDtr(handle, 0), 1) << handleReason(handle);
  EXPECT_EQ(VdiSetRts(handle, 1), 1) << handleReason(handle);
  EXPECT_EQ(VdiBreak(handle, 100), 1) << handleReason(handle);
  EXPECT_EQ(peer.received(), controlRequest(telnet::kControlDtrOff) +
                                 controlRequest(telnet::kControlRtsOn) +
                                 controlRequest(telnet::kControlBreakOn) +
                                 controlRequest(telnet::kControlBreakOff));

  peer.answer = TelnetServer{true, {{5, telnet::kControlDtrOn}}};
  EXPECT_EQ(VdiSetDtr(handle, 0), 0);
  EXPECT_EQ(handleReason(handle),
            "rfc2217 127.0.0.1:2217: DTR off refused by the server");
  peer.answer = TelnetServer{false, {}};
  const std::int64_t start = platform().elapsedMs;
  EXPECT_EQ(VdiSetRts(handle, 0), 0);
  EXPECT_EQ(handleReason(handle),
            "rfc2217 127.0.0.1:2217: RTS off not confirmed by the server");
  EXPECT_EQ(platform().elapsedMs - start, 1000) << "within the wait";
  // A break the server did not confirm may have begun all the same.
  peer.sends.clear();
  EXPECT_EQ(VdiBreak(handle, 100), 0);
  EXPECT_EQ(handleReason(handle),
            "rfc2217 127.0.0.1:2217: break on not confirmed by the server");
  EXPECT_EQ(peer.received(), controlRequest(telnet::kControlBreakOn) +
                                 controlRequest(telnet::kControlBreakOff));
  EXPECT_EQ(VdiClose(handle), 1);

  const int32_t raw = VdiOpen(kSocket, "");
  ASSERT_GT(raw, 0) << handleReason(0);
  EXPECT_EQ(VdiSetDtr(raw, 1), 0);
  EXPECT_EQ(handleReason(raw),
            "the port has no modem lines (a socket:// port)");
  EXPECT_EQ(VdiClose(raw), 1);
}

TEST_F(NetworkPortTest, TheServersModemStateHoldsOutputAndDropsInput) {
  Server &peer = server();
  SerOpen(kRfc2217, "x");
  ASSERT_EQ(SerOK(), 1);
  const std::int64_t now = platform().elapsedMs;
  peer.say(modemState(telnet::kModemCts) + "lost\r\n", now);
  peer.say(modemState(telnet::kModemDsr | telnet::kModemCts), now + 3000);
  peer.say("kept\r\n", now + 3500);
  SerPut("*IDN?");
  EXPECT_EQ(SerOK(), 1);
  EXPECT_GE(platform().elapsedMs, now + 3000);
  EXPECT_EQ(dataReceived(peer), "*IDN?\r\n");
  EXPECT_EQ(get(), "kept");

  peer.say(modemState(telnet::kModemCts), platform().elapsedMs);
  SerPut("MEAS?");
  EXPECT_EQ(SerOK(), 0);
  EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
  EXPECT_EQ(dataReceived(peer), "*IDN?\r\n");
}

TEST_F(NetworkPortTest, IacIsDoubledOnRfc2217OnlyAndUndoubledComingBack) {
  {
    Server &peer = server();
    SerOpen(kRfc2217, "x");
    SerPut("a\xff"
           "b");
    EXPECT_EQ(dataReceived(peer), "a\xff\xff"
                                  "b\r\n");
    peer.say("x\xff\xff"
             "y\r\n",
             platform().elapsedMs);
    EXPECT_EQ(get(), "x\xff"
                     "y");
    SerClose();
  }
  Server &raw = platform().servers[kAddress];
  raw = Server{};
  SerOpen(kSocket, "x");
  SerPut("a\xff"
         "b");
  EXPECT_EQ(raw.received(), "a\xff"
                            "b\r\n");
  raw.say("x\xff\xff"
          "y\r\n");
  EXPECT_EQ(get(), "x\xff\xff"
                   "y");
}

// A peer that never lets the socket run dry holds no call past its wait:
// not with a sub-negotiation it never ends, not with commands without end,
// not with data the line skips or the port drops while DSR is off. Each
// look at the socket takes a millisecond here, and the flood would last
// half a minute: only a call that looks at its deadline between the looks
// ends within one of them after its wait.
TEST_F(NetworkPortTest, APeerThatNeverRunsDryHoldsNoCallPastItsWait) {
  const std::string endlessSub =
      bytes({telnet::kIac, telnet::kSb, telnet::kOptionComPort, 107});
  const std::string nop = bytes({telnet::kIac, 241});
  const struct {
    const char *name;
    bool afterTheOpen; // else from the connection on
    const char *mode;
    std::string before;
    std::string flood;
  } cases[] = {
      {"an endless sub-negotiation at the open", false,
       "x handshake=none wait=1", endlessSub, "x"},
      {"IAC NOP without end at the open", false, "x handshake=none wait=1", "",
       nop},
      {"an endless sub-negotiation after the open", true,
       "x handshake=none wait=1", endlessSub, "x"},
      {"IAC NOP without end after the open", true, "x handshake=none wait=1",
       "", nop},
      {"data the line skips", true, "x handshake=none wait=1", "", "\x01"},
      {"data dropped while DSR is off", true, "x handshake=dsr wait=1",
       modemState(telnet::kModemCts), "line\r\n"},
  };
  constexpr std::int64_t kWaitMs = 1000;
  constexpr std::int64_t kFloodMs = 30'000;
  constexpr std::int64_t kOneLookMs = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A server that answers nothing leaves the open to the flood alone.
    Server &peer = server(TelnetServer{c.afterTheOpen, {}});
    std::int64_t startMs = platform().elapsedMs;
    if (c.afterTheOpen) {
      SerOpen(kRfc2217, c.mode);
      ASSERT_EQ(SerOK(), 1);
      startMs = platform().elapsedMs;
    }
    peer.say(c.before, startMs);
    peer.flood = c.flood;
    peer.floodsUntilMs = startMs + kFloodMs;
    if (c.afterTheOpen) {
      EXPECT_EQ(get(), "");
      EXPECT_EQ(boxes(), Boxes{box("Timed out waiting for serial input")});
    } else {
      SerOpen(kRfc2217, c.mode);
      EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", kRfc2217)});
    }
    EXPECT_EQ(SerOK(), 0);
    EXPECT_LE(platform().elapsedMs - startMs, kWaitMs + kOneLookMs);
    SerClose();
  }
}

// The peer closes during a read: the wait ends as any time-out does, the
// trace says why, and a later open connects again.
TEST_F(NetworkPortTest, APeerThatClosesMidWaitEndsItAndALaterOpenReconnects) {
  Server &peer = platform().servers[kAddress];
  SerOpen(kSocket, "x");
  ASSERT_EQ(SerOK(), 1);
  const std::int64_t startMs = platform().elapsedMs;
  peer.say("par", startMs + 1000);
  peer.closesAtMs = startMs + 2000;
  EXPECT_EQ(get(), "par");
  EXPECT_EQ(SerOK(), 0);
  EXPECT_EQ(boxes(), Boxes{box("Timed out waiting for serial input")});
  EXPECT_LE(platform().elapsedMs - startMs, 11'000);
  SerPut("*IDN?");
  EXPECT_EQ(SerOK(), 0);
  const Lines lines = traceBodies();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("reason=\"connection lost\""), std::string::npos)
      << lines[1];

  peer = Server{};
  SerOpen(kSocket, "x");
  EXPECT_EQ(SerOK(), 1);
  EXPECT_EQ(std::count(platform().calls.begin(), platform().calls.end(),
                       "connect 127.0.0.1:2217"),
            2);
}

// A read of what arrives takes what came before the peer closed; after
// that, the closed connection is no silence: each read fails, once its
// wait is over, as every read on a port that has gone does.
TEST_F(NetworkPortTest, ReadSomeAfterThePeerClosedFailsAsEveryReadDoes) {
  Server &peer = platform().servers[kAddress];
  const int32_t handle = VdiOpen(kSocket, "");
  ASSERT_GT(handle, 0) << handleReason(0);
  const std::int64_t startMs = platform().elapsedMs;
  peer.say("last", startMs + 100);
  peer.closesAtMs = startMs + 200;
  char buffer[16];
  int32_t count = -1;
  EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, 1000, &count), 1);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), "last");
  char byte = 0;
  EXPECT_EQ(VdiGetChar(handle, &byte), 0);
  const std::string readsSay = handleReason(handle);
  EXPECT_EQ(readsSay, "timed out");
  for (const int32_t milliseconds : {0, 300, 300}) {
    SCOPED_TRACE(milliseconds);
    const std::int64_t before = platform().elapsedMs;
    EXPECT_EQ(VdiReadSome(handle, buffer, sizeof buffer, milliseconds, &count),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(handleReason(handle), readsSay);
    EXPECT_EQ(platform().elapsedMs - before, milliseconds);
  }
  EXPECT_EQ(VdiClose(handle), 1);
}

} // namespace

namespace {

// A raw port has no line: a mode that sets one is refused before anything
// connects; one that sets none, or no handshake, is taken.
TEST_F(NetworkPortTest, ARawPortRefusesAModeThatSetsALineBeforeConnecting) {
  platform().servers[kAddress];
  for (const char *mode :
       {"x baud=19200", "x frame=7E1", "x handshake=dsr", "x handshake=xon"}) {
    SCOPED_TRACE(mode);
    platform().boxes.clear();
    platform().calls.clear();
    SerOpen(kSocket, mode);
    EXPECT_EQ(SerOK(), 0);
    EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", kSocket)});
    EXPECT_TRUE(platform().calls.empty());
  }
  for (const char *mode : {"R", "x handshake=none wait=2 eol=lf"}) {
    SCOPED_TRACE(mode);
    SerOpen(kSocket, mode);
    EXPECT_EQ(SerOK(), 1);
  }
}

} // namespace

namespace {

std::string requests(const std::vector<telnet::ComPortRequest> &list) {
  std::vector<unsigned char> wire;
  for (const telnet::ComPortRequest &request : list) {
    telnet::encodeRequest(request, wire);
  }
  return std::string(wire.begin(), wire.end());
}

// A line changed in place asks the server for the line's own settings and
// nothing of the open: no purge, no DTR or RTS raised again but the one a
// newly chosen handshake drives, no input dropped, no "connected" again;
// and within the change's own wait, however long ago the open was.
TEST_F(NetworkPortTest, ALineChangedInPlaceSendsOnlyTheLinesSettings) {
  using C = telnet::ComPortCommand;
  const std::vector<telnet::ComPortRequest> line4800 = {
      {C::SetBaudRate, 4800},
      {C::SetDataSize, 8},
      {C::SetParity, 1},
      {C::SetStopSize, 1},
      {C::SetControl, telnet::kControlNoFlow}};
  const std::vector<telnet::ComPortRequest> dsr9600 = {
      {C::SetBaudRate, 9600},
      {C::SetDataSize, 8},
      {C::SetParity, 1},
      {C::SetStopSize, 1},
      {C::SetControl, telnet::kControlNoFlow},
      {C::SetControl, telnet::kControlDtrOn}};
  const std::vector<telnet::ComPortRequest> cts9600 = {
      {C::SetBaudRate, 9600},
      {C::SetDataSize, 8},
      {C::SetParity, 1},
      {C::SetStopSize, 1},
      {C::SetControl, telnet::kControlHardwareFlow}};
  const struct {
    const char *change;
    std::string sent;
    const char *line;
  } cases[] = {
      {"baud=4800", requests(line4800), "baud=4800 handshake=none wait=1"},
      {"handshake=dsr", requests(dsr9600), "handshake=dsr wait=1"},
      {"handshake=cts", requests(cts9600), "handshake=cts wait=1"},
      {"eol=lf wait=2", "", "handshake=none wait=2 eol=lf"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.change);
    SetUp();
    platform().traceVariable = kFile;
    Server &peer = server();
    const int32_t handle = VdiOpen(kRfc2217, "handshake=none wait=1");
    ASSERT_GT(handle, 0) << handleReason(0);
    ASSERT_EQ(VdiSetDtr(handle, 0), 1) << handleReason(handle);
    platform().advance(2000);
    peer.say("kept\r\n", platform().elapsedMs);
    peer.sends.clear();
    EXPECT_EQ(VdiSetLine(handle, c.change), 1) << handleReason(handle);
    EXPECT_EQ(peer.received(), c.sent);
    char got[16];
    int32_t length = 0;
    EXPECT_EQ(VdiGetLine(handle, got, sizeof got, &length), 1)
        << handleReason(handle);
    EXPECT_EQ(std::string(got, length), "kept");
    const Lines lines = traceBodies();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[2].find(std::string("VdiSetLine mode=\"") + c.change +
                            "\" -> line=\"" + c.line + "\" status=1"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[2].find("network="), std::string::npos) << lines[2];
    EXPECT_EQ(VdiClose(handle), 1);
  }
}

// A change the server refuses leaves the port on the line it confirmed
// last: the handshake it watches, and the one the library goes by, stay.
TEST_F(NetworkPortTest, ALineChangeTheServerRefusesKeepsTheLineItConfirmed) {
  Server &peer = server();
  const int32_t handle = VdiOpen(kRfc2217, "handshake=none wait=1");
  ASSERT_GT(handle, 0) << handleReason(0);
  peer.answer = TelnetServer{true, {{1, 9600}}};
  EXPECT_EQ(VdiSetLine(handle, "baud=4800 handshake=dsr"), 0);
  EXPECT_EQ(handleReason(handle), "baud 4800 not taken: the port keeps 9600");
  peer.answer = TelnetServer{};
  // DSR off holds no output and drops no input on a port that watches none.
  peer.say(modemState(telnet::kModemCts) + "kept\r\n", platform().elapsedMs);
  EXPECT_EQ(VdiPut(handle, "*IDN?"), 1) << handleReason(handle);
  char got[16];
  int32_t length = 0;
  EXPECT_EQ(VdiGetLine(handle, got, sizeof got, &length), 1)
      << handleReason(handle);
  EXPECT_EQ(std::string(got, length), "kept");
  EXPECT_EQ(VdiSetDtr(handle, 1), 1) << handleReason(handle);
  EXPECT_EQ(VdiClose(handle), 1);
}

} // namespace
