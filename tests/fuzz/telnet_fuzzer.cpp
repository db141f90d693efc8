// Fuzzes the telnet codec with whatever a server may send. The first byte
// chooses how the rest is cut into chunks. Whatever the bytes: data out is
// never longer than what was read, the answers held never pass their
// bound, and one chunk, byte after byte, or any chunks, decoded in place
// or not, answers sent after each or held, come to the same data and,
// answers held, the same state. And any data, encoded, decodes as itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/network/telnet.h"

namespace {

using namespace vovidi::devices::telnet;
using Bytes = std::vector<unsigned char>;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

void checkBounded(const TelnetDecoder &decoder) {
  check(decoder.replies().size() <= kMostPendingReplies);
  check(decoder.replies().capacity() <= kMostPendingReplies);
  static const std::vector<ComPortRequest> requests =
      lineRequests(vovidi::platform::LineSettings{});
  check(decoder.answered(requests).index <= requests.size());
}

Bytes feedChecked(TelnetDecoder &decoder, const unsigned char *bytes,
                  std::size_t length) {
  Bytes data(length + 1, 0xA5);
  const std::size_t count = decoder.feed(bytes, length, data.data());
  check(count <= length);
  check(data[length] == 0xA5);
  checkBounded(decoder);
  data.resize(count);
  return data;
}

// Chunk sizes from 0 to 80, from the seed, repeating.
std::size_t nextChunk(std::uint32_t &state) {
  state = state * 1103515245u + 12345u;
  return (state >> 16) % 81;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::uint32_t seed = input[0];
  const unsigned char *wire = input + 1;
  const std::size_t length = size - 1;

  TelnetDecoder whole;
  const Bytes data = feedChecked(whole, wire, length);

  TelnetDecoder byByte;
  Bytes byByteData;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char byte = 0;
    const std::size_t count = byByte.feed(wire + i, 1, &byte);
    check(count <= 1);
    checkBounded(byByte);
    if (count == 1) {
      byByteData.push_back(byte);
    }
  }
  check(byByteData == data);
  check(byByte == whole);

  // In chunks, in place, with the answers held.
  TelnetDecoder inPlace;
  Bytes buffer(wire, wire + length);
  Bytes inPlaceData;
  for (std::size_t at = 0; at < length;) {
    const std::size_t chunk = std::min(nextChunk(seed), length - at);
    const std::size_t count =
        inPlace.feed(buffer.data() + at, chunk, buffer.data() + at);
    check(count <= chunk);
    checkBounded(inPlace);
    inPlaceData.insert(inPlaceData.end(), buffer.data() + at,
                       buffer.data() + at + count);
    at += chunk;
  }
  check(inPlaceData == data);
  check(inPlace == whole);

  // In chunks with every answer sent as it comes: never more answers than
  // the chunk had bytes (and the two of a command begun before it), and the
  // same data.
  TelnetDecoder sending;
  sending.repliesSent(sending.replies().size());
  Bytes sendingData;
  for (std::size_t at = 0; at < length;) {
    const std::size_t chunk = std::min(nextChunk(seed), length - at);
    const Bytes got = feedChecked(sending, wire + at, chunk);
    check(sending.replies().size() <= (chunk == 0 ? 0 : chunk + 2));
    sending.repliesSent(sending.replies().size());
    sendingData.insert(sendingData.end(), got.begin(), got.end());
    at += chunk;
  }
  check(sendingData == data);
  check(sending.protocolFaults() <= whole.protocolFaults());

  // The same bytes as data the client sends.
  Bytes encoded;
  encodeData(wire, length, encoded);
  TelnetDecoder server;
  server.repliesSent(server.replies().size());
  check(feedChecked(server, encoded.data(), encoded.size()) ==
        Bytes(wire, wire + length));
  check(server.replies().empty() && server.protocolFaults() == 0);
  return 0;
}
