// Receiving bytes, lines and numbers from an instrument: what the nine's
// receive functions and the handle interface's share (receive.cpp), and
// the exact and block reads of the handle interface (exact_read.cpp).
#pragma once

#include <cstdint>
#include <optional>

#include "link/instrument.h"

namespace vovidi {

// One byte within the wait, skipping nothing; none after the time-out (or
// a cancel) was reported.
std::optional<char> receiveByteWithinTheWait(Instrument &instrument);

// What comes before the first byte that counts, and is skipped.
enum class Before { Line, Block };

// The first byte of a line or of a block, past the bytes skipped before
// it, all within one wait; none, reported, when the wait ended first.
std::optional<char> receiveFirstByte(Instrument &instrument, Before what);

// Up to `size` bytes of what arrives: the first within the wait given
// here, the rest only if they are there already. Silence is no failure;
// false, reported, on a cancel, and once the wait is over on a port that
// has gone or is not open.
bool receiveSome(Instrument &instrument, char *buffer, std::int32_t size,
                 std::int64_t waitMicroseconds, std::int32_t &count);

// The most bytes of a read's data that its trace line shows: a waveform
// is counted, not copied, into the trace.
inline constexpr std::int32_t kLongestTracedData = 64;

// A read's data and its length, for its trace line.
void traceReceivedData(const char *buffer, std::int32_t length);

enum class LineEnd { EndByte, Silence, Limit };

// One line, as SerGet has it, into a buffer of `size` bytes (at least 1),
// always NUL-terminated; storedLength is what it holds.
LineEnd receiveLine(Instrument &instrument, char *buffer, std::int32_t size,
                    std::int32_t &storedLength);

// A number from a line of at most 19 bytes, as SerGetNum has it; the
// conversion failure reported, and value +0.0, when there is none.
bool receiveNumber(Instrument &instrument, double &value);

// Exactly `count` bytes, each within the wait; false, with the time-out or
// cancel reported, when fewer came.
bool receiveExactly(Instrument &instrument, char *buffer, std::int32_t count,
                    std::int32_t &received);

// An IEEE 488.2 block, as VdiReadBlock has it.
bool receiveBlock(Instrument &instrument, char *buffer, std::int32_t size,
                  std::int32_t &length);

} // namespace vovidi
