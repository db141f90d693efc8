// The fake network: connections to the scripted servers, whose bytes
// arrive on the elapsed time, and whose waits move it on.
#include <algorithm>

#include "platform/network.h"
#include "tests/unit/fake/platform.h"

namespace fake {

namespace {

using vovidi::platform::Deadline;

// As the platforms' waits, at most a second at a time.
constexpr std::int64_t kLongestWaitMs = 1000;

// Keeps nothing but its address: script and record stay in the platform's servers, so a test may
// change the peer while the connection is open.
class Connection final : public vovidi::platform::Connection {
public:
  explicit Connection(std::string address) : address_(std::move(address)) {}

  // Joins the chunks already due until the buffer is full: with "abc" and "def" due, a length of 4
  // yields "abcd" and leaves "ef". Zero means nothing yet, nullopt that the peer has closed.
  // Chunks go in queue order, so a later one in front holds back those behind it.
  std::optional<std::size_t> receive(unsigned char *bytes,
                                     std::size_t length) override {
    Server &peer = server();
    const std::int64_t now = platform().elapsedMs;
    std::size_t taken = 0;
    while (taken < length && !peer.toClient.empty() &&
           peer.toClient.front().first <= now) {
      std::string &chunk = peer.toClient.front().second;
      const std::size_t part = std::min(length - taken, chunk.size());
      std::copy_n(chunk.begin(), part, bytes + taken);
      chunk.erase(0, part);
      taken += part;
      if (chunk.empty()) {
        peer.toClient.pop_front();
      }
    }
    if (taken == 0 && !peer.flood.empty() && now < peer.floodsUntilMs &&
        (peer.toClient.empty() || peer.toClient.front().first > now)) {
      for (; taken < length; ++taken) {
        bytes[taken] = static_cast<unsigned char>(peer.flood[peer.floodOffset]);
        peer.floodOffset = (peer.floodOffset + 1) % peer.flood.size();
      }
      // During a flood waitForReceive does not move time, so without this millisecond a caller
      // that keeps receiving would never reach floodsUntilMs or its deadline.
      platform().advance(1);
      return taken;
    }
    // Bytes already due are handed over before the close shows; a chunk due only later does not
    // delay it.
    if (taken == 0 && peer.closesAtMs && *peer.closesAtMs <= now &&
        (peer.toClient.empty() || peer.toClient.front().first > now)) {
      return std::nullopt;
    }
    return taken;
  }

  std::optional<std::size_t> send(const unsigned char *bytes,
                                  std::size_t length) override {
    Server &peer = server();
    if (peer.closesAtMs && *peer.closesAtMs <= platform().elapsedMs) {
      return std::nullopt;
    }
    const std::size_t taken = std::min(length, peer.takesAtMost);
    if (taken == 0) {
      return 0;
    }
    const std::string sent(reinterpret_cast<const char *>(bytes), taken);
    peer.sends.push_back(sent);
    // Runs inside the send, after it is recorded, so an answer said with the default time of 0 is
    // already due at the next receive.
    if (peer.answer) {
      peer.answer(peer, sent);
    }
    return taken;
  }

  void waitForReceive(const Deadline &deadline) override {
    Platform &current = platform();
    const Server &peer = server();
    std::int64_t until = current.elapsedMs +
                         std::clamp<std::int64_t>(deadline.millisecondsLeft(),
                                                  0, kLongestWaitMs);
    if (!peer.toClient.empty()) {
      // The max turns an overdue chunk into a wait of zero, never a step back in time. With 2500
      // ms left and a chunk due in 300, the wait is 300; with nothing scripted it is 1000.
      until = std::min(
          until, std::max(current.elapsedMs, peer.toClient.front().first));
    }
    if (peer.closesAtMs) {
      until = std::min(until, std::max(current.elapsedMs, *peer.closesAtMs));
    }
    if (!peer.flood.empty() && current.elapsedMs < peer.floodsUntilMs) {
      until = current.elapsedMs;
    }
    current.advance(until - current.elapsedMs);
  }

  // One output step at a time, cut to what the deadline leaves: with 30 ms left and a step of 100,
  // time moves by 30.
  void waitForSend(const Deadline &deadline) override {
    Platform &current = platform();
    current.advance(std::clamp<std::int64_t>(deadline.millisecondsLeft(), 0,
                                             current.outputWaitStepMs));
  }

  bool close() override {
    server().closedByClient = true;
    platform().calls.push_back("close " + address_);
    return true;
  }

private:
  Server &server() { return platform().servers[address_]; }

  std::string address_;
};

} // namespace

} // namespace fake

vovidi::platform::Connection *
vovidi::platform::connectTcp(const std::string &host, std::uint16_t port,
                             const Deadline &, std::string &why) {
  fake::Platform &current = fake::platform();
  const std::string address = host + ":" + std::to_string(port);
  current.calls.push_back("connect " + address);
  // Looked up with count, since operator[] would add the missing server and let the next connect
  // succeed.
  if (current.servers.count(address) == 0) {
    why = current.connectRefusal;
    return nullptr;
  }
  return new fake::Connection(address);
}
