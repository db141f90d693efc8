// The network port as a device. What the connection brings is read in
// chunks and held here until the link takes it a byte at a time: a socket
// has no one-byte read that leaves the rest, and over telnet the server's
// commands come between the data. What goes out is held here, on its way
// as the socket takes it, as a UART holds what it is sending.
#include "devices/network/network_port.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devices/network/port_name.h"
#include "devices/network/telnet.h"
#include "platform/line.h"
#include "platform/network.h"

namespace vovidi::devices {

namespace {

using platform::Configured;
using platform::Connection;
using platform::Deadline;
using platform::LineSettings;
namespace telnet = devices::telnet;

// What one look at the connection takes at most.
constexpr std::size_t kChunk = 512;
// Received data held for the link at most: beyond it the connection is
// left to hold the rest, and to slow the server down.
constexpr std::size_t kMostHeld = 64 * 1024;
// Data bytes taken from the link in one write at most, before the socket
// has taken what was taken before.
constexpr std::size_t kMostTaken = 4096;
// A wait for output with nothing to send and no room for what comes in
// sleeps no longer than this.
constexpr std::int64_t kHeldOutputNapNs = 10'000'000;

// "9600 8N1 handshake=dsr", as the mode string sets it.
std::string lineText(const LineSettings &line) {
  return std::to_string(line.baudRate) + " " + platform::frameText(line) +
         " handshake=" + std::string(platform::handshakeWord(line.handshake));
}

// Which setting a request makes, for the trace's line on a refusal.
std::string requestText(const telnet::ComPortRequest &request) {
  using telnet::ComPortCommand;
  const std::string value = std::to_string(request.value);
  switch (request.command) {
  case ComPortCommand::SetBaudRate:
    return "baud rate " + value;
  case ComPortCommand::SetDataSize:
    return "data size " + value;
  case ComPortCommand::SetParity:
    return "parity " + value;
  case ComPortCommand::SetStopSize:
    return "stop size " + value;
  case ComPortCommand::SetControl:
    return "control " + value;
  default:
    return "com port command " +
           std::to_string(static_cast<unsigned>(request.command)) + " " + value;
  }
}

// The settings a server must confirm: the line's own. DTR, RTS and what
// the server reports are asked for but not checked: a server whose port
// has no modem lines (a pseudo-terminal) answers none of them.
bool isLineSetting(const telnet::ComPortRequest &request) {
  using telnet::ComPortCommand;
  switch (request.command) {
  case ComPortCommand::SetBaudRate:
  case ComPortCommand::SetDataSize:
  case ComPortCommand::SetParity:
  case ComPortCommand::SetStopSize:
    return true;
  case ComPortCommand::SetControl:
    return request.value == telnet::kControlNoFlow ||
           request.value == telnet::kControlXonXoff ||
           request.value == telnet::kControlHardwareFlow;
  default:
    return false;
  }
}

class NetworkPort final : public platform::Device {
public:
  NetworkPort(Connection *connection, NetworkPortName name,
              NetworkPortEvents &events)
      : connection_(connection), name_(std::move(name)), events_(events) {}

  // A raw connection has no line: SerOpen has refused a mode that sets
  // one, and nothing is watched.
  Configured configure(const LineSettings &line, const Deadline &deadline,
                       platform::LineRefusal &refusal) override {
    return name_.protocol == NetworkProtocol::RawTcp
               ? connected()
               : negotiate(line, deadline, refusal);
  }

  // DTR is raised for a handshake that newly watches DSR; under RTS/CTS
  // handshake the server drives RTS itself.
  Configured changeLine(const LineSettings &line, const Deadline &deadline,
                        platform::LineRefusal &refusal) override {
    if (!telnet_) {
      return Configured::Applied;
    }
    std::vector<telnet::ComPortRequest> requests =
        telnet::lineSettingRequests(line);
    if (platform::watchesDsr(line.handshake) && !watchesDsr()) {
      requests.push_back(
          {telnet::ComPortCommand::SetControl, telnet::kControlDtrOn});
    }
    return setLine(line, requests, deadline, refusal);
  }

  std::optional<unsigned char> readByte(const Deadline &) override {
    if (held_.empty()) {
      takeIn();
    }
    if (held_.empty()) {
      return std::nullopt;
    }
    const unsigned char byte = held_.front();
    held_.pop_front();
    return byte;
  }

  void waitForInput(const Deadline &deadline) override {
    if (!held_.empty()) {
      return;
    }
    if (lost_) {
      platform::sleepTowards(deadline);
      return;
    }
    connection_->waitForReceive(deadline);
  }

  std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                       std::size_t length,
                                       const Deadline &) override {
    takeIn();
    sendHeld();
    if (lost_) {
      return std::nullopt;
    }
    if (sent_ < outgoing_.size() || !takesOutput()) {
      return 0;
    }
    const std::size_t taken = std::min(length, kMostTaken);
    if (telnet_) {
      telnet::encodeData(bytes, taken, outgoing_);
    } else {
      outgoing_.insert(outgoing_.end(), bytes, bytes + taken);
    }
    sendHeld();
    if (lost_) {
      return std::nullopt;
    }
    return taken;
  }

  void waitForOutput(const Deadline &deadline) override {
    if (lost_) {
      platform::sleepTowards(deadline);
    } else if (sent_ < outgoing_.size()) {
      connection_->waitForSend(deadline);
    } else if (held_.size() < kMostHeld) {
      // Held back by the modem lines: the server's next report may free it.
      connection_->waitForReceive(deadline);
    } else {
      platform::sleepAtMost(kHeldOutputNapNs, deadline);
    }
  }

  // Keeps the rest of a telnet unit the socket took only part of: cut,
  // it would make the server read the bytes after it as a command.
  void abandonOutput() override {
    const std::size_t keep =
        telnet_ && sent_ > 0 ? telnet::endOfUnit(outgoing_, sent_ - 1) : sent_;
    outgoing_.erase(outgoing_.begin() + static_cast<std::ptrdiff_t>(keep),
                    outgoing_.end());
    sendHeld();
  }

  bool gone() const override { return lost_; }
  bool readsWait() const override { return false; }
  bool hasModemLines() const override { return telnet_; }

  bool setModemLine(platform::ModemLine line, bool raised,
                    const Deadline &deadline, std::string &why) override {
    const bool dtr = line == platform::ModemLine::Dtr;
    const std::uint8_t value =
        dtr ? (raised ? telnet::kControlDtrOn : telnet::kControlDtrOff)
            : (raised ? telnet::kControlRtsOn : telnet::kControlRtsOff);
    return control(value,
                   std::string(dtr ? "DTR" : "RTS") + (raised ? " on" : " off"),
                   deadline, why);
  }

  bool setBreak(bool on, const Deadline &deadline, std::string &why) override {
    return control(on ? telnet::kControlBreakOn : telnet::kControlBreakOff,
                   on ? "break on" : "break off", deadline, why);
  }

  bool close() override { return connection_->close(); }

private:
  Configured connected() {
    events_.connected("connected to " + address());
    return Configured::Applied;
  }

  std::string address() const {
    const bool v6 = name_.host.find(':') != std::string::npos;
    return (v6 ? "[" + name_.host + "]" : name_.host) + ":" +
           std::to_string(name_.port);
  }

  // The options agreed, then the line's settings confirmed and both
  // buffers purged, all within the open's wait.
  Configured negotiate(const LineSettings &line, const Deadline &deadline,
                       platform::LineRefusal &refusal) {
    telnet_ = true;
    decoder_.forgetConfirmations();
    sendReplies();
    while (!optionsSettled() && !lost_ && !deadline.hasPassed()) {
      connection_->waitForReceive(deadline);
      takeIn();
    }
    if (!optionsAgreed()) {
      return refused(refusal,
                     lost_ ? platform::kConnectionLost
                     : optionsSettled()
                         ? "the server refused binary transmission or the com "
                           "port option"
                         : "the server did not answer the telnet options");
    }
    std::vector<telnet::ComPortRequest> requests = telnet::lineRequests(line);
    requests.push_back(telnet::purgeRequest(telnet::Purge::Both));
    const Configured configured = setLine(line, requests, deadline, refusal);
    if (configured != Configured::Applied) {
      return configured;
    }
    // Whatever came before the purge belongs to no one.
    held_.clear();
    events_.connected("connected to " + address() + ", " + lineText(line) +
                      " confirmed");
    return Configured::Applied;
  }

  // The requests go in one write (with no delay on the socket, one
  // segment); the line's settings among them must be confirmed before the
  // deadline. The port goes by the line only once they are: till then,
  // and on a refusal, by the one the server confirmed before.
  Configured setLine(const LineSettings &line,
                     const std::vector<telnet::ComPortRequest> &requests,
                     const Deadline &deadline, platform::LineRefusal &refusal) {
    std::vector<telnet::ComPortRequest> confirmed;
    for (const telnet::ComPortRequest &request : requests) {
      decoder_.forgetConfirmation(request);
      telnet::encodeRequest(request, outgoing_);
      if (isLineSetting(request)) {
        confirmed.push_back(request);
      }
    }
    sendHeld();
    telnet::RequestsAnswered answered = decoder_.answered(confirmed);
    while (answered.state == telnet::Confirmation::Pending && !lost_ &&
           !deadline.hasPassed()) {
      connection_->waitForReceive(deadline);
      takeIn();
      answered = decoder_.answered(confirmed);
    }
    if (answered.state == telnet::Confirmation::Refused) {
      refusal.kept = decoder_.lineConfirmed(line);
    }
    if (answered.state != telnet::Confirmation::Confirmed) {
      return refused(
          refusal, lost_ ? std::string(platform::kConnectionLost)
                         : requestText(confirmed[answered.index]) +
                               (answered.state == telnet::Confirmation::Refused
                                    ? " refused by the server"
                                    : " not confirmed by the server"));
    }
    line_ = line;
    return Configured::Applied;
  }

  // A line control sent to the server, and its answer waited for.
  bool control(std::uint8_t value, const std::string &what,
               const Deadline &deadline, std::string &why) {
    const telnet::ComPortRequest request{telnet::ComPortCommand::SetControl,
                                         value};
    decoder_.forgetConfirmation(request);
    telnet::encodeRequest(request, outgoing_);
    sendHeld();
    telnet::Confirmation state = decoder_.confirmation(request);
    while (state == telnet::Confirmation::Pending && !lost_ &&
           !deadline.hasPassed()) {
      connection_->waitForReceive(deadline);
      takeIn();
      state = decoder_.confirmation(request);
    }
    if (state == telnet::Confirmation::Confirmed) {
      return true;
    }
    why = "rfc2217 " + address() + ": " +
          (lost_ ? std::string(platform::kConnectionLost)
           : state == telnet::Confirmation::Refused
               ? what + " refused by the server"
               : what + " not confirmed by the server");
    return false;
  }

  Configured refused(platform::LineRefusal &refusal, const std::string &why) {
    refusal.why = "rfc2217 " + address() + ": " + why;
    return Configured::Refused;
  }

  bool optionsSettled() const {
    using telnet::Agreement;
    return decoder_.ours(telnet::kOptionBinary) != Agreement::Asked &&
           decoder_.theirs(telnet::kOptionBinary) != Agreement::Asked &&
           decoder_.ours(telnet::kOptionComPort) != Agreement::Asked;
  }

  bool optionsAgreed() const {
    using telnet::Agreement;
    return decoder_.ours(telnet::kOptionBinary) == Agreement::Agreed &&
           decoder_.theirs(telnet::kOptionBinary) == Agreement::Agreed &&
           decoder_.ours(telnet::kOptionComPort) == Agreement::Agreed;
  }

  bool lineUp(std::uint8_t modemLine) const {
    // Before the server's first report the lines count as up, as a port
    // whose lines cannot be read.
    const std::optional<std::uint8_t> state = decoder_.modemState();
    return !state || (*state & modemLine) != 0;
  }

  bool watchesDsr() const {
    return telnet_ && platform::watchesDsr(line_.handshake);
  }

  bool watchesCts() const {
    return telnet_ && platform::usesRtsCts(line_.handshake);
  }

  bool takesOutput() const {
    return (!watchesDsr() || lineUp(telnet::kModemDsr)) &&
           (!watchesCts() || lineUp(telnet::kModemCts)) &&
           !decoder_.outputSuspended();
  }

  // Takes in one look's worth of what has arrived, if there is room for
  // its data: the data held, and over telnet the commands answered, one
  // byte at a time so that data arriving after DSR went off is dropped
  // from that byte on. One look and no more: a peer that never lets the
  // socket run dry (commands without end, data the line drops) must leave
  // the caller free to look at its deadline between them.
  void takeIn() {
    if (lost_ || held_.size() >= kMostHeld) {
      return;
    }
    unsigned char chunk[kChunk];
    const std::optional<std::size_t> got =
        connection_->receive(chunk, sizeof chunk);
    if (!got) {
      loseConnection();
      return;
    }
    if (!telnet_) {
      held_.insert(held_.end(), chunk, chunk + *got);
      return;
    }
    for (std::size_t i = 0; i < *got; ++i) {
      unsigned char data = 0;
      if (decoder_.feed(&chunk[i], 1, &data) == 1 &&
          (!watchesDsr() || lineUp(telnet::kModemDsr))) {
        held_.push_back(data);
      }
    }
    sendReplies();
  }

  void sendReplies() {
    const std::vector<unsigned char> &replies = decoder_.replies();
    if (!replies.empty()) {
      outgoing_.insert(outgoing_.end(), replies.begin(), replies.end());
      decoder_.repliesSent(replies.size());
      sendHeld();
    }
  }

  void sendHeld() {
    while (!lost_ && sent_ < outgoing_.size()) {
      const std::optional<std::size_t> sent =
          connection_->send(outgoing_.data() + sent_, outgoing_.size() - sent_);
      if (!sent) {
        loseConnection();
      } else if (*sent == 0) {
        return;
      } else {
        sent_ += *sent;
      }
    }
    outgoing_.clear();
    sent_ = 0;
  }

  // Told once, in the call that saw it.
  void loseConnection() {
    if (!lost_) {
      lost_ = true;
      events_.lost();
    }
  }

  std::unique_ptr<Connection> connection_;
  NetworkPortName name_;
  NetworkPortEvents &events_;
  bool telnet_ = false;
  bool lost_ = false;
  // The line the server confirmed last, whose handshake the port follows.
  LineSettings line_;
  telnet::TelnetDecoder decoder_;
  std::deque<unsigned char> held_;
  std::vector<unsigned char> outgoing_;
  std::size_t sent_ = 0; // of outgoing_
};

} // namespace

platform::Device *openNetworkPort(const char *name, const Deadline &openWait,
                                  NetworkPortEvents &events, std::string &why) {
  NetworkPortName parsed;
  if (!parseNetworkPortName(name, parsed, why)) {
    return nullptr;
  }
  Connection *connection =
      platform::connectTcp(parsed.host, parsed.port, openWait, why);
  if (connection == nullptr) {
    return nullptr;
  }
  return new NetworkPort(connection, std::move(parsed), events);
}

} // namespace vovidi::devices
