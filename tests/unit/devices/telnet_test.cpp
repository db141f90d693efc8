/*
 * Drives a telnet client codec with byte streams such as a serial device server would send, and
 * checks what comes out of it. The small helpers build wire bytes, which are fed to a decoder; the
 * tests then look at the data handed back, the replies queued for the server, the agreement on
 * each option, the com port confirmations and states, and the count of protocol faults. A new
 * decoder already holds its opening requests, so most tests start from one whose queue has been
 * emptied and see just the answers to what they feed. Encoding, line settings and unit boundaries
 * are checked against exact bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "devices/network/telnet.h"

namespace {

using namespace vovidi::devices::telnet;
using vovidi::platform::Handshake;
using vovidi::platform::LineSettings;
using vovidi::platform::Parity;
using vovidi::platform::StopBits;
using Bytes = std::vector<unsigned char>;

// Commands the decoder takes off the stream without answering them or handing them on as data.
constexpr unsigned char kNop = 241;
constexpr unsigned char kDm = 242;
constexpr unsigned char kAyt = 246;
constexpr unsigned char kGa = 249;
// Options the client does not want: an offer or request to turn one on draws a refusal.
constexpr unsigned char kOptionEcho = 1;
constexpr unsigned char kOptionTerminalType = 24;

// Takes ints so that constants, characters and computed codes can stand in one braced list without
// a narrowing error. The cast keeps the low eight bits.
Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int value : values) {
    out.push_back(static_cast<unsigned char>(value));
  }
  return out;
}

// The left side is taken by value, so it can be extended and returned while the caller's own
// vector stays as it was.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Stops at the terminating zero, so a zero byte on the wire has to be written with bytes()
// instead.
Bytes text(const char *chars) {
  Bytes out;
  for (; *chars; ++chars) {
    out.push_back(static_cast<unsigned char>(*chars));
  }
  return out;
}

// The server's answer to a com port request: the request itself with the
// command's code raised by 100, as a server that takes it sends it.
Bytes confirming(const ComPortRequest &request) {
  Bytes wire;
  encodeRequest(request, wire);
  // Index 3 is the command, after IAC, SB and the option, because wire started out empty.
  // SetBaudRate goes from 1 to 101; the value bytes after it keep their doubled IACs.
  wire[3] = static_cast<unsigned char>(wire[3] + kServerCode);
  return wire;
}

// Keeps the order of the requests, as a server answering them one after another would.
Bytes confirmingAll(const std::vector<ComPortRequest> &requests) {
  Bytes wire;
  for (const ComPortRequest &request : requests) {
    wire = wire + confirming(request);
  }
  return wire;
}

// Builds a one-byte notification with the server's form of the command, such as 107 for a modem
// state.
Bytes notifying(ComPortCommand command, int value) {
  Bytes wire = bytes({kIac, kSb, kOptionComPort,
                      kServerCode + static_cast<int>(command), value});
  // A value of 255 has to be doubled. Sent once, it would pair with the IAC of the closing IAC SE,
  // and the sub-negotiation would not end there.
  if (value == kIac) {
    wire.push_back(kIac);
  }
  return wire + bytes({kIac, kSe});
}

// Feeds the wire as one chunk and returns only the data in it. Replies, states and faults stay in
// the decoder for the caller to look at.
Bytes feedAll(TelnetDecoder &decoder, const Bytes &wire) {
  // Room for as many bytes as go in is enough, since decoding only drops bytes; feed() returns how
  // many it wrote, and the vector is cut to that.
  Bytes data(wire.size());
  data.resize(decoder.feed(wire.data(), wire.size(), data.data()));
  return data;
}

// A decoder whose opening requests have gone out.
TelnetDecoder opened() {
  TelnetDecoder decoder;
  // Empties the queue but leaves the options as asked, so a later DO or WILL for one of them is
  // still read as an answer to the client.
  decoder.repliesSent(decoder.replies().size());
  return decoder;
}

// The bytes are compared in order, five commands of three bytes each, with nothing fed yet:
// construction alone queues them.
TEST(TelnetCodec, OpensAskingForBinaryAndNoGoAheadsAndOfferingTheComPort) {
  const TelnetDecoder decoder;
  EXPECT_EQ(decoder.replies(),
            bytes({kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary, kIac,
                   kWill, kOptionSuppressGoAhead, kIac, kDo,
                   kOptionSuppressGoAhead, kIac, kWill, kOptionComPort}));
  for (unsigned char option :
       {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    EXPECT_EQ(decoder.ours(option), Agreement::Asked);
  }
  EXPECT_EQ(decoder.theirs(kOptionBinary), Agreement::Asked);
  EXPECT_EQ(decoder.theirs(kOptionSuppressGoAhead), Agreement::Asked);
  // The com port option is offered for the client's side only, so the server's side is not asked.
  // Refused is also where an option starts that nobody has asked for.
  EXPECT_EQ(decoder.theirs(kOptionComPort), Agreement::Refused);
  EXPECT_EQ(decoder.ours(kOptionEcho), Agreement::Refused);
}

// Carriage return and zero get no special treatment either way; 255 is the one value that changes
// on the wire.
TEST(TelnetCodec, EveryByteValueCrossesBothWays) {
  Bytes all;
  for (int value = 0; value <= 255; ++value) {
    all.push_back(static_cast<unsigned char>(value));
  }
  Bytes wire;
  encodeData(all.data(), all.size(), wire);
  // The 256 values become 257 bytes. As 255 comes last in the input, its double is simply one more
  // byte at the end.
  Bytes expected = all;
  expected.push_back(kIac);
  EXPECT_EQ(wire, expected);

  TelnetDecoder decoder = opened();
  EXPECT_EQ(feedAll(decoder, wire), all);
  EXPECT_TRUE(decoder.replies().empty());
  EXPECT_EQ(decoder.protocolFaults(), 0u);

  // An odd run shows that pairs are matched from the start: five IACs travel as ten and come back
  // as five, none taken for the start of a command.
  Bytes iacs(5, kIac);
  Bytes doubled;
  encodeData(iacs.data(), iacs.size(), doubled);
  EXPECT_EQ(doubled, Bytes(10, kIac));
  EXPECT_EQ(feedAll(decoder, doubled), iacs);
}

// The output may be the input buffer itself, because the write position never passes the read
// position. A decoder that wrote ahead would overwrite bytes it had yet to read.
TEST(TelnetCodec, DecodesInPlace) {
  const Bytes wire = text("ab") + bytes({kIac, kIac, kIac, kNop}) + text("c") +
                     notifying(ComPortCommand::NotifyModemState, kModemDsr) +
                     text("d");
  TelnetDecoder apart = opened();
  TelnetDecoder inPlace = opened();
  Bytes buffer = wire;
  buffer.resize(inPlace.feed(buffer.data(), buffer.size(), buffer.data()));
  EXPECT_EQ(buffer, feedAll(apart, wire));
  // The doubled IAC leaves one byte, while IAC NOP and the whole modem state notification leave
  // none.
  EXPECT_EQ(buffer, text("ab") + bytes({kIac}) + text("cd"));
  // The decoders are compared as well as the data, so the notification must have been read alike
  // in both.
  EXPECT_EQ(inPlace, apart);
}

TEST(TelnetCodec, SwallowsTwoByteCommands) {
  TelnetDecoder decoder = opened();
  // IAC SE with no sub-negotiation open counts as one more two-byte command, not as a fault.
  const Bytes wire = text("a") + bytes({kIac, kNop}) + text("b") +
                     bytes({kIac, kGa, kIac, kDm}) + text("c") +
                     bytes({kIac, kAyt, kIac, kSe}) + text("d");
  EXPECT_EQ(feedAll(decoder, wire), text("abcd"));
  EXPECT_TRUE(decoder.replies().empty());
  EXPECT_EQ(decoder.protocolFaults(), 0u);

  // Below 240, a byte after IAC is no command at all.
  EXPECT_EQ(feedAll(decoder, text("x") + bytes({kIac, 'A'}) + text("y")),
            text("xy"));
  // The 'A' is swallowed together with its IAC and counted once; decoding goes on with the very
  // next byte, so 'y' is still data.
  EXPECT_EQ(decoder.protocolFaults(), 1u);
}

// A reply is due only when a command changes an option's state or asks for something the client
// refuses; anything else could start an endless exchange. For binary agreed and then left, DO
// answers the client's own WILL and draws nothing, the first DONT turns the option off and draws
// WONT, and the second finds it off and draws nothing. After a WONT, a later WILL is a new offer,
// answered with DO once.
TEST(TelnetCodec, AnswersNegotiationAsTheQMethodDoes) {
  const struct {
    const char *what;
    Bytes server;
    Bytes replies;
  } cases[] = {
      {"answers to its requests", bytes({kIac, kDo, kOptionBinary}), {}},
      {"the server's own request of an option asked",
       bytes({kIac, kWill, kOptionBinary}),
       {}},
      {"an option asked twice", bytes({kIac, kDo, 0, kIac, kDo, 0}), {}},
      {"an offer refused", bytes({kIac, kWill, kOptionEcho}),
       bytes({kIac, kDont, kOptionEcho})},
      {"a request refused", bytes({kIac, kDo, kOptionTerminalType}),
       bytes({kIac, kWont, kOptionTerminalType})},
      {"each new request refused",
       bytes({kIac, kWill, kOptionEcho, kIac, kWill, kOptionEcho}),
       bytes({kIac, kDont, kOptionEcho, kIac, kDont, kOptionEcho})},
      {"the server's com port refused", bytes({kIac, kWill, kOptionComPort}),
       bytes({kIac, kDont, kOptionComPort})},
      {"an option already off",
       bytes({kIac, kWont, kOptionEcho, kIac, kDont, kOptionTerminalType}),
       {}},
      {"a refusal of what was asked",
       bytes({kIac, kDont, kOptionComPort, kIac, kWont, kOptionBinary}),
       {}},
      {"an option agreed and then left",
       bytes({kIac, kDo, kOptionBinary, kIac, kDont, kOptionBinary, kIac, kDont,
              kOptionBinary}),
       bytes({kIac, kWont, kOptionBinary})},
      {"an option refused and then offered",
       bytes({kIac, kWont, kOptionSuppressGoAhead, kIac, kWill,
              kOptionSuppressGoAhead, kIac, kWill, kOptionSuppressGoAhead}),
       bytes({kIac, kDo, kOptionSuppressGoAhead})},
      {"negotiation split by data",
       text("a") + bytes({kIac, kWill, kOptionEcho}) + text("b"),
       bytes({kIac, kDont, kOptionEcho})},
  };
  for (const auto &[what, server, replies] : cases) {
    // Each case needs its own decoder, since the agreements reached in one would change the
    // answers in the next.
    TelnetDecoder decoder = opened();
    feedAll(decoder, server);
    EXPECT_EQ(decoder.replies(), replies) << what;
    EXPECT_EQ(decoder.protocolFaults(), 0u) << what;
  }
}

// The two directions of an option are kept apart: binary ends agreed for the server's sending and
// refused for the client's. The client's suppress-go-ahead stays asked, since only the server's
// side of it was answered.
TEST(TelnetCodec, KnowsWhatEachSideAgreedTo) {
  TelnetDecoder decoder = opened();
  feedAll(decoder,
          bytes({kIac, kDo, kOptionComPort, kIac, kWill, kOptionBinary, kIac,
                 kDont, kOptionBinary, kIac, kWont, kOptionSuppressGoAhead}));
  EXPECT_EQ(decoder.ours(kOptionComPort), Agreement::Agreed);
  EXPECT_EQ(decoder.theirs(kOptionBinary), Agreement::Agreed);
  EXPECT_EQ(decoder.ours(kOptionBinary), Agreement::Refused);
  EXPECT_EQ(decoder.theirs(kOptionSuppressGoAhead), Agreement::Refused);
  EXPECT_EQ(decoder.ours(kOptionSuppressGoAhead), Agreement::Asked);
}

// A server that answers each command it gets by the book, agreeing or
// refusing everything: the exchange must end, with no answer to an answer.
TEST(TelnetCodec, NegotiationEndsWithServersThatAgreeOrRefuseEverything) {
  for (const bool agreeing : {true, false}) {
    TelnetDecoder decoder;
    int rounds = 0;
    // The cap on rounds turns a negotiation that never settles into a failed check instead of a
    // test that hangs.
    while (!decoder.replies().empty() && rounds < 10) {
      Bytes server;
      const Bytes &sent = decoder.replies();
      // Each command is three bytes, IAC, verb and option, so the opening queue of 15 bytes gives
      // five answers.
      for (std::size_t i = 0; i + 2 < sent.size(); i += 3) {
        const unsigned char verb = sent[i + 1];
        const bool enable = verb == kWill || verb == kDo;
        const bool ofClient = verb == kWill || verb == kWont;
        // WILL and WONT speak of the client's side and are answered with DO or DONT; DO and DONT
        // speak of the server's side and are answered with WILL or WONT. A request to turn an
        // option off is confirmed as off even by the agreeing server. WILL 44 thus gets DO 44 from
        // one server and DONT 44 from the other.
        const unsigned char answer = ofClient
                                         ? (enable && agreeing ? kDo : kDont)
                                         : (enable && agreeing ? kWill : kWont);
        server = server + bytes({kIac, answer, sent[i + 2]});
      }
      // The server's answers are built before this call, because sent is held by reference and is
      // not to be read once the queue has been emptied.
      decoder.repliesSent(sent.size());
      feedAll(decoder, server);
      ++rounds;
    }
    // One round means that the answers to the opening requests drew no further replies.
    EXPECT_EQ(rounds, 1) << agreeing;
    EXPECT_TRUE(decoder.replies().empty()) << agreeing;
    const Agreement expected =
        agreeing ? Agreement::Agreed : Agreement::Refused;
    EXPECT_EQ(decoder.ours(kOptionComPort), expected);
    EXPECT_EQ(decoder.ours(kOptionBinary), expected);
    EXPECT_EQ(decoder.theirs(kOptionBinary), expected);
  }
}

// A baud rate travels as four bytes, highest first, the other values as one. 9600 is 0x2580 and
// goes as 00 00 25 80; each 0xFF inside a value is doubled, so 0x00FF01FF takes six bytes.
TEST(TelnetCodec, EncodesComPortRequestsWithTheirValuesEscaped) {
  const struct {
    ComPortRequest request;
    Bytes wire;
  } cases[] = {
      {{ComPortCommand::SetBaudRate, 9600},
       bytes({kIac, kSb, 44, 1, 0x00, 0x00, 0x25, 0x80, kIac, kSe})},
      {{ComPortCommand::SetBaudRate, 0x00FF01FF},
       bytes(
           {kIac, kSb, 44, 1, 0x00, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, kIac, kSe})},
      {{ComPortCommand::SetDataSize, 7},
       bytes({kIac, kSb, 44, 2, 7, kIac, kSe})},
      {{ComPortCommand::SetParity, 3}, bytes({kIac, kSb, 44, 3, 3, kIac, kSe})},
      {{ComPortCommand::SetStopSize, 2},
       bytes({kIac, kSb, 44, 4, 2, kIac, kSe})},
      {{ComPortCommand::SetControl, kControlRtsOff},
       bytes({kIac, kSb, 44, 5, 12, kIac, kSe})},
      {{ComPortCommand::SetModemStateMask, 0xFF},
       bytes({kIac, kSb, 44, 11, 0xFF, 0xFF, kIac, kSe})},
      {{ComPortCommand::SetLineStateMask, 0},
       bytes({kIac, kSb, 44, 10, 0, kIac, kSe})},
      {purgeRequest(Purge::Both), bytes({kIac, kSb, 44, 12, 3, kIac, kSe})},
      {purgeRequest(Purge::Transmitted),
       bytes({kIac, kSb, 44, 12, 2, kIac, kSe})},
  };
  for (const auto &[request, wire] : cases) {
    // Starting from a buffer that is not empty shows that encodeRequest() appends and leaves
    // earlier bytes alone.
    Bytes encoded = text("x");
    encodeRequest(request, encoded);
    EXPECT_EQ(encoded, text("x") + wire)
        << static_cast<int>(request.command) << " " << request.value;
  }
}

// A write cut part-way keeps the rest of the unit its last byte sent
// belongs to: the data byte alone, IAC IAC, a command, a negotiation, a
// sub-negotiation (with a doubled IAC inside it) up to its IAC SE.
TEST(TelnetCodec, FindsTheEndOfTheUnitAByteBelongsTo) {
  // Units start at bytes 0, 1, 3, 5, 8 and 19. The 0xFF in the baud rate puts a doubled IAC at
  // bytes 15 and 16, right before the closing IAC SE at 17 and 18.
  Bytes wire = text("a") + bytes({kIac, kIac}) + bytes({kIac, kNop}) +
               bytes({kIac, kWill, 44});
  encodeRequest({ComPortCommand::SetBaudRate, 0xFF}, wire);
  wire = wire + text("z");
  // The end is the index one past the unit. If the last byte sent is 8, the start of the
  // sub-negotiation, the end of 19 says that bytes 9 to 18 must still go out.
  const struct {
    std::size_t at;
    std::size_t end;
  } cases[] = {
      {0, 1},
      {1, 3},
      {2, 3},
      {3, 5},
      {4, 5},
      {5, 8},
      {7, 8},
      // IAC SB 44 1 0 0 0 IAC IAC IAC SE: the doubled IAC does not end it.
      {8, 19},
      {15, 19},
      {16, 19},
      {18, 19},
      {19, 20},
  };
  // Byte 16 is the second half of a doubled IAC and is followed by another IAC at 17. Its
  // neighbours alone would suggest a pair there, so the answer depends on where the unit began.
  for (const auto &c : cases) {
    EXPECT_EQ(endOfUnit(wire, c.at), c.end) << "byte " << c.at;
  }
  // A sub-negotiation that the wire cuts short ends with the wire.
  const Bytes cut = bytes({kIac, kSb, 44, 1, 0});
  // The result never points past the wire, so a caller can use it as the end of a range even when
  // SE has not been written.
  EXPECT_EQ(endOfUnit(cut, 2), cut.size());
}

// The order of the requests counts, not just their content. Parity goes as 1 none, 2 odd, 3 even,
// 4 mark, 5 space, and stop bits as 1 one, 2 two, 3 one and a half. With hardware flow control no
// request turns RTS on, since RTS then belongs to the flow control.
TEST(TelnetCodec, SetsTheLineThroughComPortRequests) {
  using C = ComPortCommand;
  // Every list ends with these two, whatever the line: a mask of 0xFF asks to be told of all modem
  // state changes, and a mask of 0 asks for no line state notifications.
  const std::vector<ComPortRequest> watched = {{C::SetModemStateMask, 0xFF},
                                               {C::SetLineStateMask, 0}};
  const struct {
    LineSettings line;
    std::vector<ComPortRequest> requests;
  } cases[] = {
      {LineSettings{},
       {{C::SetBaudRate, 9600},
        {C::SetDataSize, 8},
        {C::SetParity, 1},
        {C::SetStopSize, 1},
        {C::SetControl, kControlNoFlow},
        {C::SetControl, kControlDtrOn},
        {C::SetControl, kControlRtsOn}}},
      {{115200, 7, Parity::Even, StopBits::Two, Handshake::DsrCts},
       {{C::SetBaudRate, 115200},
        {C::SetDataSize, 7},
        {C::SetParity, 3},
        {C::SetStopSize, 2},
        {C::SetControl, kControlHardwareFlow},
        {C::SetControl, kControlDtrOn}}},
      {{50, 5, Parity::Odd, StopBits::OneAndHalf, Handshake::Cts},
       {{C::SetBaudRate, 50},
        {C::SetDataSize, 5},
        {C::SetParity, 2},
        {C::SetStopSize, 3},
        {C::SetControl, kControlHardwareFlow},
        {C::SetControl, kControlDtrOn}}},
      {{4000000, 6, Parity::Mark, StopBits::One, Handshake::XonXoff},
       {{C::SetBaudRate, 4000000},
        {C::SetDataSize, 6},
        {C::SetParity, 4},
        {C::SetStopSize, 1},
        {C::SetControl, kControlXonXoff},
        {C::SetControl, kControlDtrOn},
        {C::SetControl, kControlRtsOn}}},
      {{1200, 8, Parity::Space, StopBits::One, Handshake::None},
       {{C::SetBaudRate, 1200},
        {C::SetDataSize, 8},
        {C::SetParity, 5},
        {C::SetStopSize, 1},
        {C::SetControl, kControlNoFlow},
        {C::SetControl, kControlDtrOn},
        {C::SetControl, kControlRtsOn}}},
  };
  for (const auto &[line, requests] : cases) {
    std::vector<ComPortRequest> expected = requests;
    expected.insert(expected.end(), watched.begin(), watched.end());
    EXPECT_EQ(lineRequests(line), expected) << line.baudRate;
  }
}

// answered() sums up a whole list: confirmed once each request is, otherwise pending or refused,
// with the index of the request that stands in the way.
TEST(TelnetCodec, MatchesConfirmationsAgainstRequests) {
  const LineSettings line{115200, 8, Parity::None, StopBits::One,
                          Handshake::Dsr};
  const std::vector<ComPortRequest> requests = lineRequests(line);
  TelnetDecoder decoder = opened();
  EXPECT_EQ(decoder.answered(requests).state, Confirmation::Pending);
  EXPECT_EQ(decoder.answered(requests).index, 0u);

  // Answered in another order than asked, but for the last.
  Bytes wire;
  // The index is lowered before it is used, so the loop runs from the last but one down to 0 and
  // leaves out the last request. The decoder must then report just that one as pending.
  for (std::size_t i = requests.size() - 1; i-- > 0;) {
    wire = wire + confirming(requests[i]);
  }
  feedAll(decoder, wire);
  EXPECT_EQ(decoder.answered(requests).state, Confirmation::Pending);
  EXPECT_EQ(decoder.answered(requests).index, requests.size() - 1);
  feedAll(decoder, confirming(requests.back()));
  EXPECT_EQ(decoder.answered(requests).state, Confirmation::Confirmed);
  // The flow, DTR and RTS requests share the SetControl command, yet all three are confirmed at
  // once. A single remembered value per command would keep only the last of them.
  for (const ComPortRequest &request : requests) {
    EXPECT_EQ(decoder.confirmation(request), Confirmation::Confirmed);
  }

  // Needed before the same settings are asked for again, or the earlier answers would count as
  // answers to the new requests.
  decoder.forgetConfirmations();
  EXPECT_EQ(decoder.answered(requests).state, Confirmation::Pending);

  // Confirmed otherwise than asked: refused, whichever setting it is.
  const struct {
    std::size_t index;
    ComPortRequest confirmed;
  } refusals[] = {
      {0, {ComPortCommand::SetBaudRate, 57600}},
      {0, {ComPortCommand::SetBaudRate, 115201}},
      {1, {ComPortCommand::SetDataSize, 7}},
      {2, {ComPortCommand::SetParity, 3}},
      {4, {ComPortCommand::SetControl, kControlHardwareFlow}},
      {5, {ComPortCommand::SetControl, kControlDtrOff}},
      {6, {ComPortCommand::SetControl, kControlRtsOff}},
      {7, {ComPortCommand::SetModemStateMask, 0x30}},
  };
  for (const auto &[index, confirmed] : refusals) {
    TelnetDecoder refusing = opened();
    // Every request is confirmed first and one is then answered again with another value: the
    // latest answer for a setting replaces the earlier one. A rate of 115201 for 115200 is refused
    // too, so there is no tolerance.
    feedAll(refusing, confirmingAll(requests) + confirming(confirmed));
    EXPECT_EQ(refusing.answered(requests).state, Confirmation::Refused)
        << index;
    EXPECT_EQ(refusing.answered(requests).index, index);
    EXPECT_EQ(refusing.confirmation(requests[index]), Confirmation::Refused);
  }
}

// The rate 0xFFFFFFFF puts eight IACs on the wire and the closing one makes nine in a row, so
// pairs must be counted from the start of the value to find the end. The 'z' coming through as
// data proves that it was found.
TEST(TelnetCodec, BaudRatesWithIacBytesCrossIntact) {
  for (std::uint32_t rate : {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                             0xFFFFFFFFu, 0x00FFFF00u}) {
    const ComPortRequest request{ComPortCommand::SetBaudRate, rate};
    TelnetDecoder decoder = opened();
    const Bytes wire = confirming(request) + text("z");
    EXPECT_EQ(feedAll(decoder, wire), text("z")) << rate;
    EXPECT_EQ(decoder.confirmation(request), Confirmation::Confirmed) << rate;
    // Flipping the lowest bit gives a rate that is off by one, which shows that the decoded value
    // is exact and not merely present.
    EXPECT_EQ(decoder.confirmation({ComPortCommand::SetBaudRate, rate ^ 1}),
              Confirmation::Refused)
        << rate;
    EXPECT_EQ(decoder.protocolFaults(), 0u) << rate;
  }
}

TEST(TelnetCodec, ReportsModemAndLineStatesAndFlowControl) {
  TelnetDecoder decoder = opened();
  // Before the first notification the states are empty, which is not the same as a state of 0 with
  // all signals off.
  EXPECT_FALSE(decoder.modemState());
  EXPECT_FALSE(decoder.lineState());
  feedAll(decoder,
          notifying(ComPortCommand::NotifyModemState, kModemDsr | kModemCts));
  // A failed assertion ends the test here, before the empty state could be dereferenced below.
  ASSERT_TRUE(decoder.modemState());
  EXPECT_EQ(*decoder.modemState(), 0x30);
  feedAll(decoder, notifying(ComPortCommand::NotifyModemState, 0xFF) +
                       notifying(ComPortCommand::NotifyLineState, 0x40));
  EXPECT_EQ(*decoder.modemState(), 0xFF);
  EXPECT_EQ(*decoder.lineState(), 0x40);

  // Suspend and resume carry no value, so SE follows straight after the code.
  const Bytes suspend = bytes({kIac, kSb, 44, 108, kIac, kSe});
  const Bytes resume = bytes({kIac, kSb, 44, 109, kIac, kSe});
  feedAll(decoder, suspend);
  EXPECT_TRUE(decoder.outputSuspended());
  feedAll(decoder, resume);
  EXPECT_FALSE(decoder.outputSuspended());
  EXPECT_EQ(decoder.protocolFaults(), 0u);

  // The client's own codes and a signature are taken without a fault.
  feedAll(decoder, bytes({kIac, kSb, 44, 7, 0x00, kIac, kSe}) +
                       bytes({kIac, kSb, 44, 100, 's', 'e', 'r', kIac, kSe}));
  // Code 7 is the client's form of 107. Had it been taken for a notification, its value would have
  // set the modem state to 0.
  EXPECT_EQ(*decoder.modemState(), 0xFF);
  EXPECT_EQ(decoder.protocolFaults(), 0u);
}

// A baud rate confirmation must hold exactly four bytes and a modem state exactly one; the last
// two cases lack the command, or even the option. Each costs one fault and changes no state, and
// the 'k' after it is still data.
TEST(TelnetCodec, IgnoresMalformedComPortAnswersAsFaults) {
  const Bytes cases[] = {
      bytes({kIac, kSb, 44, 101, 0, 0, 0x25, kIac, kSe}),
      bytes({kIac, kSb, 44, 101, 0, 0, 0x25, 0x80, 0, kIac, kSe}),
      bytes({kIac, kSb, 44, 107, kIac, kSe}),
      bytes({kIac, kSb, 44, 107, 0x20, 0x20, kIac, kSe}),
      bytes({kIac, kSb, 44, kIac, kSe}),
      bytes({kIac, kSb, kIac, kSe}),
  };
  for (const Bytes &wire : cases) {
    TelnetDecoder decoder = opened();
    EXPECT_EQ(feedAll(decoder, wire + text("k")), text("k"));
    EXPECT_EQ(decoder.protocolFaults(), 1u) << wire.size();
    EXPECT_FALSE(decoder.modemState());
    EXPECT_EQ(decoder.confirmation({ComPortCommand::SetBaudRate, 9600}),
              Confirmation::Pending);
  }
}

TEST(TelnetCodec, DropsASubnegotiationLongerThanItsBoundWhole) {
  // 64 bytes, the option's among them, and an IAC doubled: kept.
  Bytes longest = bytes({kIac, kSb, 99, kIac, kIac});
  // The option, one IAC for the doubled pair and 62 more make 64. The bound counts bytes after
  // unescaping: the same content takes 65 on the wire. Option 99 is not acted on, yet it is no
  // fault.
  longest.insert(longest.end(), 62, 'v');
  longest = longest + bytes({kIac, kSe});
  TelnetDecoder decoder = opened();
  EXPECT_EQ(feedAll(decoder, longest + text("a")), text("a"));
  EXPECT_EQ(decoder.protocolFaults(), 0u);

  // A confirmation that runs on to 65 bytes: dropped, and counted.
  const ComPortRequest baud{ComPortCommand::SetBaudRate, 9600};
  Bytes overlong = confirming(baud);
  // Takes off the closing IAC SE so that the content can grow. What is left holds the option, the
  // code and four value bytes, six in all, and 59 zeros bring it to 65.
  overlong.resize(overlong.size() - 2);
  overlong.insert(overlong.end(), 65 - 6, 0);
  overlong = overlong + bytes({kIac, kSe});
  EXPECT_EQ(feedAll(decoder, overlong + text("b")), text("b"));
  EXPECT_EQ(decoder.protocolFaults(), 1u);
  // The first six bytes alone would be a valid confirmation, so the beginning of a dropped
  // sub-negotiation must not be used either.
  EXPECT_EQ(decoder.confirmation(baud), Confirmation::Pending);

  // One never ended: dropped at the next command, which is taken.
  EXPECT_EQ(feedAll(decoder, bytes({kIac, kSb, 44, 107, 0x20, kIac, kWill,
                                    kOptionEcho}) +
                                 text("c")),
            text("c"));
  EXPECT_EQ(decoder.protocolFaults(), 2u);
  // The unfinished notification already held its value of 0x20, but without IAC SE it does not
  // take effect, while the WILL that broke it off is answered as usual.
  EXPECT_FALSE(decoder.modemState());
  EXPECT_EQ(decoder.replies(), bytes({kIac, kDont, kOptionEcho}));
}

// What a serial device server sends from the connection on: its answers
// and requests, its confirmations, modem states, and data with IACs among
// the negotiation.
Bytes recordedExchange(const std::vector<ComPortRequest> &requests) {
  Bytes data;
  // The data in this is "+1.25", one IAC, the bytes 0D 00 0D 0A, then "E" and "nd"; the line state
  // and the unknown sub-negotiation in between leave nothing. The modem state comes twice, so a
  // decoder that has read to the end holds 0x10, not 0x30.
  return bytes({kIac, kDo,   kOptionBinary,
                kIac, kWill, kOptionBinary,
                kIac, kDo,   kOptionSuppressGoAhead,
                kIac, kWill, kOptionSuppressGoAhead,
                kIac, kDo,   kOptionComPort,
                kIac, kWill, kOptionEcho,
                kIac, kDo,   kOptionTerminalType}) +
         confirmingAll(requests) +
         notifying(ComPortCommand::NotifyModemState, 0x30) + text("+1.25") +
         bytes({kIac, kIac, kIac, kNop, 0x0D, 0x00, 0x0D, 0x0A}) +
         bytes({kIac, kSb, 44, 106, 0x60, kIac, kSe}) + text("E") +
         bytes({kIac, kSb, 99, 1, kIac, kIac, 2, kIac, kSe}) + text("nd") +
         notifying(ComPortCommand::NotifyModemState, 0x10);
}

TEST(TelnetCodec, AnyChunkingDecodesAsOneChunkDoes) {
  const std::vector<ComPortRequest> requests =
      lineRequests({19200, 7, Parity::Odd, StopBits::One, Handshake::XonXoff});
  const Bytes wire = recordedExchange(requests);
  TelnetDecoder whole;
  const Bytes data = feedAll(whole, wire);
  EXPECT_EQ(data, text("+1.25") + bytes({kIac, 0x0D, 0x00, 0x0D, 0x0A}) +
                      text("End"));
  EXPECT_EQ(whole.answered(requests).state, Confirmation::Confirmed);
  EXPECT_EQ(*whole.modemState(), 0x10);
  EXPECT_EQ(*whole.lineState(), 0x60);
  EXPECT_EQ(whole.protocolFaults(), 0u);
  EXPECT_EQ(whole.ours(kOptionComPort), Agreement::Agreed);
  EXPECT_EQ(whole.theirs(kOptionBinary), Agreement::Agreed);
  TelnetDecoder opening;
  // The opening requests were never marked as sent, so they still head the queue. Only the echo
  // offer and the terminal type request add to it; the other commands answer what the client
  // asked.
  EXPECT_EQ(whole.replies(),
            opening.replies() + bytes({kIac, kDont, kOptionEcho, kIac, kWont,
                                       kOptionTerminalType}));

  // Every split into three chunks, empty ones among them.
  for (std::size_t first = 0; first <= wire.size(); ++first) {
    for (std::size_t second = first; second <= wire.size(); ++second) {
      TelnetDecoder split;
      Bytes got;
      const std::size_t bounds[] = {0, first, second, wire.size()};
      for (int chunk = 0; chunk < 3; ++chunk) {
        got = got + feedAll(split, Bytes(wire.begin() + bounds[chunk],
                                         wire.begin() + bounds[chunk + 1]));
      }
      ASSERT_EQ(got, data) << first << " " << second;
      // Equal data is not enough: replies, confirmations and states must not depend on the chunks
      // either. An assertion stops at the first bad split.
      ASSERT_TRUE(split == whole) << first << " " << second;
    }
  }
  // Here every byte is a chunk of its own, so each step of the decoding has to carry over to
  // another call.
  TelnetDecoder byByte;
  Bytes got;
  for (unsigned char byte : wire) {
    got = got + feedAll(byByte, bytes({byte}));
  }
  EXPECT_EQ(got, data);
  EXPECT_TRUE(byByte == whole);
}

TEST(TelnetCodec, StaysBoundedThroughEndlessNegotiation) {
  Bytes flood;
  for (int i = 0; i < 10000; ++i) {
    const unsigned char verbs[] = {kWill, kDo, kWont, kDont};
    // Options run from 4 to 253, clear of binary and suppress-go-ahead, which the client would
    // accept, and of 255, which is IAC. WILL and DO are refused each time, while WONT and DONT
    // find the option off and draw nothing.
    flood = flood + bytes({kIac, verbs[i % 4], 4 + i % 250});
    // One command in ten is followed by a sub-negotiation of 101 bytes, over the bound of 64,
    // which makes 1000 faults in 10000 steps.
    if (i % 10 == 0) {
      flood = flood + bytes({kIac, kSb, 7});
      flood.insert(flood.end(), 100, 'x');
      flood = flood + bytes({kIac, kSe});
    }
  }

  // Read in chunks, answers sent after each: no fault, no data.
  TelnetDecoder draining = opened();
  std::size_t mostReplies = 0;
  for (std::size_t at = 0; at < flood.size(); at += 512) {
    // The chunk size is no multiple of the command length, so commands are cut at the edges; the
    // minimum keeps the last chunk inside the flood.
    const Bytes chunk(flood.begin() + at,
                      flood.begin() + std::min(at + 512, flood.size()));
    EXPECT_TRUE(feedAll(draining, chunk).empty());
    mostReplies = std::max(mostReplies, draining.replies().size());
    draining.repliesSent(draining.replies().size());
  }
  // A three-byte command draws at most one three-byte answer, and half of them draw none, so a
  // queue emptied after each read stays below the chunk size.
  EXPECT_LE(mostReplies, 512u);
  EXPECT_EQ(draining.protocolFaults(), 1000u); // the over-long ones

  // Read at once with nothing sent: the answers held stop at their bound.
  TelnetDecoder holding = opened();
  EXPECT_TRUE(feedAll(holding, flood).empty());
  EXPECT_LE(holding.replies().size(), kMostPendingReplies);
  // Answers are queued as whole commands of three bytes, so the queue can stop up to two bytes
  // short of the bound, but it must have filled up.
  EXPECT_GE(holding.replies().size(), kMostPendingReplies - 2);
  // The capacity is bounded as well as the size, so the memory held does not grow past the bound
  // through reallocation.
  EXPECT_LE(holding.replies().capacity(), kMostPendingReplies);
  // The same flood gave exactly 1000 faults when the answers were sent, so those beyond that come
  // from answers that found no room.
  EXPECT_GT(holding.protocolFaults(), 1000u);

  // And once answers go out, it answers again, and data still comes.
  holding.repliesSent(holding.replies().size());
  EXPECT_EQ(feedAll(holding, bytes({kIac, kWill, kOptionEcho}) + text("ok")),
            text("ok"));
  EXPECT_EQ(holding.replies(), bytes({kIac, kDont, kOptionEcho}));
}

TEST(TelnetCodec, RepliesGoOutAsTheSocketTakesThem) {
  TelnetDecoder decoder;
  // A copy, because the queue changes with the calls below and is compared with what it was.
  const Bytes opening = decoder.replies();
  // Four bytes end in the middle of the second command, just after its IAC. The remaining 11 start
  // at the verb, so the next write continues the stream exactly where the socket stopped.
  decoder.repliesSent(4);
  EXPECT_EQ(decoder.replies(), Bytes(opening.begin() + 4, opening.end()));
  // A count larger than what is held just empties the queue.
  decoder.repliesSent(1000);
  EXPECT_TRUE(decoder.replies().empty());
}

} // namespace
