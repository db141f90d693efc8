// Telnet as a network serial port speaks it: the client's side of the
// option negotiation, the data both ways, and the com port option's
// requests and the server's answers to them. Pure: the device that owns
// the socket feeds what it reads, sends what this asks to be sent, and
// bounds the time.
//
// The client asks, at once, for binary transmission and no go-aheads both
// ways, and offers the com port option (it sends WILL, the server answers
// DO); every other option either side proposes is refused. Negotiation
// follows the Q method without queue: an option is never asked or
// answered into the state it is already in, so no two parties loop, and
// the client never changes its mind, which is what the queue is for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/line.h"

namespace vovidi::devices::telnet {

inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;

inline constexpr unsigned char kOptionBinary = 0;
inline constexpr unsigned char kOptionSuppressGoAhead = 3;
inline constexpr unsigned char kOptionComPort = 44;

// The com port option's commands as the client sends them; the server
// answers each with the same code plus kServerCode.
enum class ComPortCommand : std::uint8_t {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
inline constexpr unsigned char kServerCode = 100;

// SET-CONTROL's values that the client sends.
inline constexpr std::uint8_t kControlNoFlow = 1;
inline constexpr std::uint8_t kControlXonXoff = 2;
inline constexpr std::uint8_t kControlHardwareFlow = 3;
inline constexpr std::uint8_t kControlBreakOn = 5;
inline constexpr std::uint8_t kControlBreakOff = 6;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;

// The modem lines in NOTIFY-MODEMSTATE's value, and below them the bits
// that say which of them changed since the last report (for RI, that it
// went off).
inline constexpr std::uint8_t kModemDcd = 0x80;
inline constexpr std::uint8_t kModemRi = 0x40;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemCts = 0x10;
inline constexpr std::uint8_t kModemDcdChanged = 0x08;
inline constexpr std::uint8_t kModemRiEnded = 0x04;
inline constexpr std::uint8_t kModemDsrChanged = 0x02;
inline constexpr std::uint8_t kModemCtsChanged = 0x01;

// What the server is asked to tell of its modem lines: their levels and
// their changes. A server may report only a change whose own bit the mask
// holds (ser2net does: with the levels alone it never reports DSR going
// off), so both are asked for.
inline constexpr std::uint8_t kModemLinesWatched =
    kModemDcd | kModemRi | kModemDsr | kModemCts | kModemDcdChanged |
    kModemRiEnded | kModemDsrChanged | kModemCtsChanged;

// The longest sub-negotiation kept, from the option's byte to the last
// value byte: a longer one is dropped whole. A com port answer takes six.
inline constexpr std::size_t kLongestSubnegotiation = 64;
// The most negotiation answers held for sending: a server that asks more
// without reading them is flooding, and what it asks beyond is ignored.
inline constexpr std::size_t kMostPendingReplies = 1024;

// Appends the data bytes as they go on the wire: each IAC doubled, nothing
// else changed. A CR goes without the NUL that telnet's network virtual
// terminal puts after a bare CR: in binary transmission, which the client
// asks for both ways and the device checks the server agreed to, bytes
// carry no line convention, and a serial device must get exactly the
// bytes sent.
void encodeData(const unsigned char *bytes, std::size_t length,
                std::vector<unsigned char> &wire);

// Where the telnet unit (a data byte, IAC IAC, a command, a negotiation, a
// sub-negotiation) that holds the byte at `at` ends, on a wire that begins
// with a unit: what must still go once any of the unit has, or the peer
// would read the bytes after it as a command.
std::size_t endOfUnit(const std::vector<unsigned char> &wire, std::size_t at);

struct ComPortRequest {
  ComPortCommand command = ComPortCommand::SetBaudRate;
  // Four bytes for the baud rate, one for every other command.
  std::uint32_t value = 0;
};

bool operator==(const ComPortRequest &a, const ComPortRequest &b);

// The requests that set the server's port to the line's own settings:
// baud rate, data size, parity, stop size and flow control.
std::vector<ComPortRequest>
lineSettingRequests(const platform::LineSettings &line);

// The requests that set the server's port up for the line at the open: its
// settings, DTR and (unless RTS/CTS handshake leaves it to the server) RTS
// raised, the modem lines watched and no line state reported (the link
// takes no action on a line error).
std::vector<ComPortRequest> lineRequests(const platform::LineSettings &line);

enum class Purge : std::uint8_t { Received = 1, Transmitted = 2, Both = 3 };

inline ComPortRequest purgeRequest(Purge which) {
  return {ComPortCommand::PurgeData, static_cast<std::uint8_t>(which)};
}

// Appends the request as a sub-negotiation, IAC SB COM-PORT-OPTION command
// value IAC SE, with the value's bytes in network order, IAC doubled.
void encodeRequest(const ComPortRequest &request,
                   std::vector<unsigned char> &wire);

// What became of a request or of a list of them: a server that confirms
// another value than asked has refused it.
enum class Confirmation : std::uint8_t { Pending, Confirmed, Refused };

struct RequestsAnswered {
  Confirmation state = Confirmation::Pending;
  // The first refused request when refused; the first unanswered one
  // while pending.
  std::size_t index = 0;
};

// Where an option stands on one side.
enum class Agreement : std::uint8_t { Asked, Agreed, Refused };

class TelnetDecoder {
public:
  // Holds, as the first replies to send, the client's opening requests.
  TelnetDecoder();

  // Reads the next bytes from the server, in chunks of any size, and
  // writes their data bytes to data, which has room for length bytes and
  // may be bytes itself (the data never overtakes what is read). Yields
  // the count of data bytes; the commands among the bytes are taken in:
  // negotiation answered, com port answers recorded, the rest swallowed.
  std::size_t feed(const unsigned char *bytes, std::size_t length,
                   unsigned char *data);

  // What is to be sent to the server, in order; the device sends what the
  // socket takes and then says how much.
  const std::vector<unsigned char> &replies() const { return replies_; }
  void repliesSent(std::size_t count);

  Agreement ours(unsigned char option) const;   // what the client does
  Agreement theirs(unsigned char option) const; // what the server does

  // The last value the server confirmed for the request's setting, taken
  // against what was asked; forgotten before a new line is asked for.
  Confirmation confirmation(const ComPortRequest &request) const;
  RequestsAnswered answered(const std::vector<ComPortRequest> &requests) const;
  void forgetConfirmations();
  // Forgets the last value confirmed for the request's setting alone, so
  // that its next answer is the one to this request.
  void forgetConfirmation(const ComPortRequest &request);
  // The line as far as the server has confirmed it: each setting it
  // confirmed with a value a line can have, the others as asked.
  platform::LineSettings
  lineConfirmed(const platform::LineSettings &asked) const;

  // The last modem and line states the server reported, none before its
  // first report.
  std::optional<std::uint8_t> modemState() const { return modemState_; }
  std::optional<std::uint8_t> lineState() const { return lineState_; }
  // Whether the server last asked the client to hold its data back.
  bool outputSuspended() const { return outputSuspended_; }

  // Each breach of the protocol seen, dropped or ignored: an over-long or
  // broken sub-negotiation, a com port answer of the wrong length, an IAC
  // before a byte that is no command, a request beyond the answers held.
  std::uint64_t protocolFaults() const { return protocolFaults_; }

  friend bool operator==(const TelnetDecoder &a, const TelnetDecoder &b);

private:
  // The Q method's states with no disabling asked: the client never asks
  // to leave an option, so WANTNO does not arise.
  enum class Q : std::uint8_t { No, Yes, WantYes };
  enum class Read : std::uint8_t { Data, Iac, Option, Sub, SubIac };
  enum Slot : std::uint8_t {
    BaudRate,
    DataSize,
    Parity,
    StopSize,
    OutboundFlow,
    InboundFlow,
    Break,
    Dtr,
    Rts,
    LineStateMask,
    ModemStateMask,
    PurgeData,
    kSlots,
  };

  static std::optional<Slot> slotOf(ComPortCommand command,
                                    std::uint32_t value);
  void command(unsigned char code);
  void negotiate(unsigned char verb, unsigned char option);
  void subByte(unsigned char byte);
  void subnegotiation();
  void comPortAnswer(unsigned char code, const unsigned char *value,
                     std::size_t length);
  bool reply(unsigned char verb, unsigned char option);

  Read read_ = Read::Data;
  unsigned char verb_ = 0;
  std::array<unsigned char, kLongestSubnegotiation> sub_{};
  std::size_t subLength_ = 0;
  bool subOverlong_ = false;
  std::array<Q, 256> ours_{};
  std::array<Q, 256> theirs_{};
  std::vector<unsigned char> replies_;
  std::array<std::optional<std::uint32_t>, kSlots> confirmed_{};
  std::optional<std::uint8_t> modemState_;
  std::optional<std::uint8_t> lineState_;
  bool outputSuspended_ = false;
  std::uint64_t protocolFaults_ = 0;
};

bool operator!=(const TelnetDecoder &a, const TelnetDecoder &b);

} // namespace vovidi::devices::telnet
