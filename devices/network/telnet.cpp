/*
 * Encodes data and com port requests for the wire and decodes the server's stream byte by byte.
 * Bytes enter through feed, whose state machine passes data out, sends option verbs to negotiate
 * and a finished sub-negotiation by way of subnegotiation to comPortAnswer. Answers to the server
 * gather in replies_ until repliesSent takes them off the front. Confirmed values land in one slot
 * per setting, where confirmation, answered and lineConfirmed read them; a slot keeps only the
 * latest value, so an old one must be forgotten before the same setting is asked for again.
 */
#include "devices/network/telnet.h"

#include <algorithm>

namespace vovidi::devices::telnet {
namespace {

// The lowest command code: an IAC followed by a smaller byte counts as a protocol fault.
constexpr unsigned char kFirstCommand = kSe;

bool clientOffers(unsigned char option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead ||
         option == kOptionComPort;
}

// The com port option is missing here because the client is the side that performs it: a server's
// own WILL for it is answered DONT.
bool clientAccepts(unsigned char option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

void appendEscaped(unsigned char byte, std::vector<unsigned char> &wire) {
  wire.push_back(byte);
  if (byte == kIac) {
    wire.push_back(kIac);
  }
}

// The com port option's values of each parity and stop size, by the line's.
constexpr std::uint8_t kParityValues[] = {1, 3, 2, 4, 5};
// Like the parity table, read both ways: valueOf encodes a request with it and lineConfirmed turns
// an answer back through settingOf.
constexpr std::uint8_t kStopSizeValues[] = {1, 3, 2};

} // namespace

void encodeData(const unsigned char *bytes, std::size_t length,
                std::vector<unsigned char> &wire) {
  for (std::size_t i = 0; i < length; ++i) {
    appendEscaped(bytes[i], wire);
  }
}

// Walks from the start of the wire, since an IAC can be judged only from a unit's beginning. For
// the bytes 65 255 255 66 and at = 2, the units end at 1 and 3, so the result is 3. An `at` past
// the last byte yields the wire's size.
std::size_t endOfUnit(const std::vector<unsigned char> &wire, std::size_t at) {
  std::size_t start = 0;
  while (start < wire.size()) {
    std::size_t end = start + 1;
    if (wire[start] == kIac && start + 1 < wire.size()) {
      const unsigned char verb = wire[start + 1];
      if (verb >= kWill && verb <= kDont) {
        end = start + 3;
      } else if (verb == kSb) {
        end = start + 2;
        while (end + 1 < wire.size() &&
               !(wire[end] == kIac && wire[end + 1] == kSe)) {
          // Steps over a doubled IAC as a pair; otherwise its second half and a value byte of 240
          // after it would look like the closing IAC SE.
          end += wire[end] == kIac ? 2 : 1;
        }
        end += 2;
      } else {
        end = start + 2;
      }
    }
    // A unit cut short at the end of the wire ends there. end stays above start, so the walk moves
    // on each time.
    end = std::min(end, wire.size());
    if (end > at) {
      return end;
    }
    start = end;
  }
  return wire.size();
}

bool operator==(const ComPortRequest &a, const ComPortRequest &b) {
  return a.command == b.command && a.value == b.value;
}

std::vector<ComPortRequest>
lineSettingRequests(const platform::LineSettings &line) {
  std::uint8_t flow = kControlNoFlow;
  if (platform::usesRtsCts(line.handshake)) {
    flow = kControlHardwareFlow;
  } else if (line.handshake == platform::Handshake::XonXoff) {
    flow = kControlXonXoff;
  }
  return {
      {ComPortCommand::SetBaudRate, line.baudRate},
      {ComPortCommand::SetDataSize, line.dataBits},
      {ComPortCommand::SetParity,
       platform::valueOf(kParityValues, line.parity)},
      {ComPortCommand::SetStopSize,
       platform::valueOf(kStopSizeValues, line.stopBits)},
      {ComPortCommand::SetControl, flow},
  };
}

// The SET-CONTROL requests in this list do not clash: flow (1 to 3), DTR on (8) and RTS on (11)
// fall into different slots of slotOf, so each is confirmed on its own.
std::vector<ComPortRequest> lineRequests(const platform::LineSettings &line) {
  std::vector<ComPortRequest> requests = lineSettingRequests(line);
  requests.push_back({ComPortCommand::SetControl, kControlDtrOn});
  if (!platform::usesRtsCts(line.handshake)) {
    requests.push_back({ComPortCommand::SetControl, kControlRtsOn});
  }
  requests.push_back({ComPortCommand::SetModemStateMask, kModemLinesWatched});
  requests.push_back({ComPortCommand::SetLineStateMask, 0});
  return requests;
}

// Only the value is escaped, as the IACs of the frame are meant as commands. A baud rate of 9600
// goes out as 255 250 44 1 0 0 37 128 255 240.
void encodeRequest(const ComPortRequest &request,
                   std::vector<unsigned char> &wire) {
  wire.insert(wire.end(), {kIac, kSb, kOptionComPort,
                           static_cast<unsigned char>(request.command)});
  if (request.command == ComPortCommand::SetBaudRate) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      // Highest byte first. A rate of 65280 has a byte of 255 and so takes five bytes here: 0 0
      // 255 255 0.
      appendEscaped(static_cast<unsigned char>(request.value >> shift), wire);
    }
  } else {
    appendEscaped(static_cast<unsigned char>(request.value), wire);
  }
  wire.insert(wire.end(), {kIac, kSe});
}

TelnetDecoder::TelnetDecoder() {
  // Held once, at its bound: it never grows past it.
  replies_.reserve(kMostPendingReplies);
  // Queues three WILLs and two DOs, 15 bytes in all, far below the bound, so the results of reply
  // need no check. WantYes marks each as asked, which lets negotiate take the server's consent
  // without answering it.
  for (unsigned char option :
       {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    reply(kWill, option);
    ours_[option] = Q::WantYes;
    if (clientAccepts(option)) {
      reply(kDo, option);
      theirs_[option] = Q::WantYes;
    }
  }
}

// The place within a command is kept in read_, verb_ and sub_ between calls, so a sequence may be
// split at any byte.
std::size_t TelnetDecoder::feed(const unsigned char *bytes, std::size_t length,
                                unsigned char *data) {
  // Each byte read writes at most one data byte, after it is read: data
  // may be bytes itself.
  std::size_t count = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = bytes[i];
    switch (read_) {
    case Read::Data:
      if (byte == kIac) {
        read_ = Read::Iac;
      } else {
        data[count++] = byte;
      }
      break;
    case Read::Iac:
      // Set before command runs, because command may move on to Option or Sub; set afterwards, it
      // would undo that.
      read_ = Read::Data;
      if (byte == kIac) {
        data[count++] = kIac;
      } else {
        command(byte);
      }
      break;
    case Read::Option:
      read_ = Read::Data;
      negotiate(verb_, byte);
      break;
    case Read::Sub:
      if (byte == kIac) {
        read_ = Read::SubIac;
      } else {
        subByte(byte);
      }
      break;
    case Read::SubIac:
      if (byte == kIac) {
        // A doubled IAC is one value byte of 255, and the sub-negotiation goes on.
        read_ = Read::Sub;
        subByte(kIac);
      } else if (byte == kSe) {
        read_ = Read::Data;
        subnegotiation();
      } else {
        // A sub-negotiation the server never ended: dropped, and what
        // follows the IAC is the command it seems to be.
        ++protocolFaults_;
        read_ = Read::Data;
        command(byte);
      }
      break;
    }
  }
  return count;
}

void TelnetDecoder::command(unsigned char code) {
  if (code == kWill || code == kWont || code == kDo || code == kDont) {
    verb_ = code;
    read_ = Read::Option;
  } else if (code == kSb) {
    // The old bytes stay in sub_; only those below subLength_ count.
    subLength_ = 0;
    subOverlong_ = false;
    read_ = Read::Sub;
  } else if (code < kFirstCommand) {
    ++protocolFaults_;
  }
  // NOP, DM, GA and the other commands of two bytes ask nothing of a
  // serial line's client.
}

// WILL and WONT speak of the server's side and are answered DO or DONT; DO and DONT speak of the
// client's and are answered WILL or WONT. A verb that asks for the state already held falls
// through without an answer, which keeps the two ends from looping.
void TelnetDecoder::negotiate(unsigned char verb, unsigned char option) {
  const bool enable = verb == kWill || verb == kDo;
  const bool server = verb == kWill || verb == kWont;
  Q &state = server ? theirs_[option] : ours_[option];
  const unsigned char agree = server ? kDo : kWill;
  const unsigned char refuse = server ? kDont : kWont;
  if (enable) {
    // The server agrees to what the client asked; this ends the exchange, so no reply goes out.
    if (state == Q::WantYes) {
      state = Q::Yes;
    } else if (state == Q::No) {
      const bool wanted = server ? clientAccepts(option) : clientOffers(option);
      // A refused proposal leaves the state at No: DO for option 1 gets WONT 1.
      if (!wanted) {
        reply(refuse, option);
      } else if (reply(agree, option)) {
        state = Q::Yes;
      }
    }
  } else if (state == Q::WantYes) {
    state = Q::No;
  } else if (state == Q::Yes && reply(refuse, option)) {
    state = Q::No;
  }
}

bool TelnetDecoder::reply(unsigned char verb, unsigned char option) {
  // An answer is queued whole or not at all, so the queue holds no cut command. 341 answers, 1023
  // bytes, fit.
  if (replies_.size() + 3 > kMostPendingReplies) {
    ++protocolFaults_;
    return false;
  }
  replies_.insert(replies_.end(), {kIac, verb, option});
  return true;
}

void TelnetDecoder::subByte(unsigned char byte) {
  if (subLength_ < sub_.size()) {
    sub_[subLength_++] = byte;
  } else {
    // Bytes past the 64th are dropped, but the flag stays until the next SB, so that
    // subnegotiation rejects the whole instead of reading a truncated value.
    subOverlong_ = true;
  }
}

void TelnetDecoder::subnegotiation() {
  if (subOverlong_ || subLength_ == 0) {
    ++protocolFaults_;
    return;
  }
  // Another option's sub-negotiation is well formed, just not of use here, so it is not counted as
  // a fault.
  if (sub_[0] != kOptionComPort) {
    return;
  }
  if (subLength_ < 2) {
    ++protocolFaults_;
    return;
  }
  comPortAnswer(sub_[1], sub_.data() + 2, subLength_ - 2);
}

// Takes codes 101 to 112. Code 101 with the bytes 0 0 37 128 is SetBaudRate with 9600, which goes
// into the BaudRate slot.
void TelnetDecoder::comPortAnswer(unsigned char code,
                                  const unsigned char *value,
                                  std::size_t length) {
  // The client's own codes, and the server's signature, need no answer.
  if (code <= kServerCode ||
      code > kServerCode + static_cast<unsigned>(ComPortCommand::PurgeData)) {
    return;
  }
  const auto command = static_cast<ComPortCommand>(code - kServerCode);
  // These two act by their code alone, so they are handled before the length check, which would
  // count them as faults for having no value.
  if (command == ComPortCommand::FlowControlSuspend ||
      command == ComPortCommand::FlowControlResume) {
    outputSuspended_ = command == ComPortCommand::FlowControlSuspend;
    return;
  }
  const std::size_t expected = command == ComPortCommand::SetBaudRate ? 4 : 1;
  if (length != expected) {
    ++protocolFaults_;
    return;
  }
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < length; ++i) {
    number = number << 8 | value[i];
  }
  if (command == ComPortCommand::NotifyModemState) {
    modemState_ = static_cast<std::uint8_t>(number);
  } else if (command == ComPortCommand::NotifyLineState) {
    lineState_ = static_cast<std::uint8_t>(number);
  } else if (const std::optional<Slot> slot = slotOf(command, number)) {
    confirmed_[*slot] = number;
  }
}

// Used for requests and answers alike, which is how an answer finds its request. Commands without
// a confirmed setting, such as the notifications, yield none.
std::optional<TelnetDecoder::Slot> TelnetDecoder::slotOf(ComPortCommand command,
                                                         std::uint32_t value) {
  switch (command) {
  case ComPortCommand::SetBaudRate:
    return BaudRate;
  case ComPortCommand::SetDataSize:
    return DataSize;
  case ComPortCommand::SetParity:
    return Parity;
  case ComPortCommand::SetStopSize:
    return StopSize;
  case ComPortCommand::SetLineStateMask:
    return LineStateMask;
  case ComPortCommand::SetModemStateMask:
    return ModemStateMask;
  case ComPortCommand::PurgeData:
    return PurgeData;
  case ComPortCommand::SetControl:
    break;
  default:
    return std::nullopt;
  }
  // SET-CONTROL sets several things, each confirmed on its own: the
  // value says which (a query, a setting, or the server's answer).
  if (value <= 3 || value == 17 || value == 19) {
    return OutboundFlow;
  }
  if (value <= 6) {
    return Break;
  }
  if (value <= 9) {
    return Dtr;
  }
  if (value <= 12) {
    return Rts;
  }
  if (value <= 16 || value == 18) {
    return InboundFlow;
  }
  return std::nullopt;
}

// A count above what is queued empties the queue. Erasing keeps the reserved capacity.
void TelnetDecoder::repliesSent(std::size_t count) {
  replies_.erase(replies_.begin(),
                 replies_.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(count, replies_.size())));
}

// No reads as Refused, so an option that was never asked for counts as refused too.
Agreement TelnetDecoder::ours(unsigned char option) const {
  const Q state = ours_[option];
  return state == Q::Yes       ? Agreement::Agreed
         : state == Q::WantYes ? Agreement::Asked
                               : Agreement::Refused;
}

Agreement TelnetDecoder::theirs(unsigned char option) const {
  const Q state = theirs_[option];
  return state == Q::Yes       ? Agreement::Agreed
         : state == Q::WantYes ? Agreement::Asked
                               : Agreement::Refused;
}

// A request that has no answer of its own (none of lineRequests' and
// purgeRequest's) stays pending.
Confirmation TelnetDecoder::confirmation(const ComPortRequest &request) const {
  const std::optional<Slot> slot = slotOf(request.command, request.value);
  if (!slot || !confirmed_[*slot]) {
    return Confirmation::Pending;
  }
  // Asked for 115200 and told 57600, the request is Refused, though the server did answer it.
  return *confirmed_[*slot] == request.value ? Confirmation::Confirmed
                                             : Confirmation::Refused;
}

RequestsAnswered
TelnetDecoder::answered(const std::vector<ComPortRequest> &requests) const {
  // An empty list is Confirmed, with the index one past the end as for any list confirmed in full.
  RequestsAnswered result{Confirmation::Confirmed, requests.size()};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Confirmation state = confirmation(requests[i]);
    // A refusal wins at once, even over an earlier pending request. Confirmed, Pending, Pending,
    // Refused gives Refused at 3; without the last it gives Pending at 1.
    if (state == Confirmation::Refused) {
      return {Confirmation::Refused, i};
    }
    if (state == Confirmation::Pending &&
        result.state == Confirmation::Confirmed) {
      result = {Confirmation::Pending, i};
    }
  }
  return result;
}

// The modem and line states stay, as they are reports and not answers to a request.
void TelnetDecoder::forgetConfirmations() { confirmed_.fill(std::nullopt); }

// Clears by setting, not by value: forgetting DTR off also drops a confirmed DTR on.
void TelnetDecoder::forgetConfirmation(const ComPortRequest &request) {
  if (const std::optional<Slot> slot = slotOf(request.command, request.value)) {
    confirmed_[*slot].reset();
  }
}

platform::LineSettings
TelnetDecoder::lineConfirmed(const platform::LineSettings &asked) const {
  platform::LineSettings line = asked;
  // Yields the slot's value only within the range given; an empty slot and a value outside it both
  // yield none, so the setting stays as asked.
  const auto confirmedIn = [this](Slot slot, std::uint32_t low,
                                  std::uint32_t high) {
    const std::optional<std::uint32_t> &value = confirmed_[slot];
    return value && *value >= low && *value <= high
               ? value
               : std::optional<std::uint32_t>();
  };
  if (const auto baud = confirmed_[BaudRate]) {
    line.baudRate = *baud;
  }
  if (const auto size = confirmedIn(DataSize, 5, 8)) {
    line.dataBits = static_cast<std::uint8_t>(*size);
  }
  if (const auto &parity = confirmed_[Slot::Parity]) {
    line.parity = platform::settingOf<platform::Parity>(kParityValues, *parity)
                      .value_or(asked.parity);
  }
  if (const auto &stop = confirmed_[StopSize]) {
    line.stopBits =
        platform::settingOf<platform::StopBits>(kStopSizeValues, *stop)
            .value_or(asked.stopBits);
  }
  // The slot can also hold 0, 17 or 19, which are outside these three values and leave the
  // handshake as asked.
  if (const auto flow =
          confirmedIn(OutboundFlow, kControlNoFlow, kControlHardwareFlow)) {
    line.handshake =
        platform::handshakeHeld(asked.handshake, *flow == kControlHardwareFlow,
                                *flow == kControlXonXoff);
  }
  return line;
}

// Compares sub_ only up to subLength_, since the bytes beyond are leftovers of earlier
// sub-negotiations. The lengths are compared first, so the same count is valid for both.
bool operator==(const TelnetDecoder &a, const TelnetDecoder &b) {
  return a.read_ == b.read_ && a.verb_ == b.verb_ &&
         a.subLength_ == b.subLength_ && a.subOverlong_ == b.subOverlong_ &&
         std::equal(a.sub_.begin(), a.sub_.begin() + a.subLength_,
                    b.sub_.begin()) &&
         a.ours_ == b.ours_ && a.theirs_ == b.theirs_ &&
         a.replies_ == b.replies_ && a.confirmed_ == b.confirmed_ &&
         a.modemState_ == b.modemState_ && a.lineState_ == b.lineState_ &&
         a.outputSuspended_ == b.outputSuspended_ &&
         a.protocolFaults_ == b.protocolFaults_;
}

bool operator!=(const TelnetDecoder &a, const TelnetDecoder &b) {
  return !(a == b);
}

} // namespace vovidi::devices::telnet
