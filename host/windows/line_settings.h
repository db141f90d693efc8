// The line settings and time-outs as the Windows serial records take them,
// and how long a read, a write request and a sleep may wait. Templates over
// the record types and plain functions, so that the table and the waits are
// tested on their own with records of the same field names, away from
// Windows.
#pragma once

#include <cstdint>

#include "host/serial_port.h"

namespace vovidi::windows {

// The values of NOPARITY, ONESTOPBIT, DTR_CONTROL_HANDSHAKE,
// RTS_CONTROL_ENABLE and RTS_CONTROL_HANDSHAKE (checked against the system
// headers where they are used).
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr unsigned kDtrHandshake = 2;
inline constexpr unsigned kRtsEnable = 1;
inline constexpr unsigned kRtsHandshake = 2;

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// A write request ends after this long with what the device took by then,
// so that the send path sees within a second whether the device still takes
// bytes, and bounds the wait as on every platform.
inline constexpr std::uint32_t kWriteTimeoutMs = 1000;
// A read waits in the driver at most this long for its first byte, so that
// the calendar clock is looked at once a second: a clock set during a wait
// takes effect within a second.
inline constexpr std::uint32_t kLongestReadWaitMs = 1000;
// A read's wait is never 0, which would leave the record's special case for
// one the system documents no meaning for.
inline constexpr std::uint32_t kShortestReadWaitMs = 1;
// A wait with no device to read sleeps in slices of at most this long, and
// looks at the calendar clock after each.
inline constexpr std::uint32_t kLongestSleepMs = 1000;

inline std::uint32_t clampedMs(std::int64_t ms, std::uint32_t least,
                               std::uint32_t most) {
  return ms < least ? least : ms > most ? most : static_cast<std::uint32_t>(ms);
}

// How long a read may wait for its first byte with leftMs to the deadline:
// never past it, and a millisecond at the deadline, so that a byte that is
// there is still taken.
inline std::uint32_t readWaitMs(std::int64_t leftMs) {
  return clampedMs(leftMs, kShortestReadWaitMs, kLongestReadWaitMs);
}

// How long a write request may wait for the device with leftMs (above 0) to
// the deadline.
inline std::uint32_t writeTimeoutMs(std::int64_t leftMs) {
  return clampedMs(leftMs, 1, kWriteTimeoutMs);
}

// How long a wait with no device sleeps with leftMs to the deadline: 0 once
// it has passed.
inline std::uint32_t sleepMs(std::int64_t leftMs) {
  return clampedMs(leftMs, 0, kLongestSleepMs);
}

// Changes only the fields the line names; every other field of the record,
// as read from the device, is kept.
template <typename Dcb> void applyLineSettings(Dcb &dcb, bool rtsCtsMode) {
  dcb.BaudRate = platform::kBaudRate;
  dcb.ByteSize = platform::kDataBits;
  dcb.Parity = kNoParity;
  dcb.StopBits = kOneStopBit;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxDsrFlow = 1;
  dcb.fDtrControl = kDtrHandshake;
  // Bytes that arrive while DSR is off are discarded.
  dcb.fDsrSensitivity = 1;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fNull = 0;
  dcb.fAbortOnError = 0;
  dcb.fOutxCtsFlow = rtsCtsMode ? 1 : 0;
  dcb.fRtsControl = rtsCtsMode ? kRtsHandshake : kRtsEnable;
}

// The read time-outs take the documented special case: a read returns at
// once with a byte that is there, and otherwise waits in the driver for the
// first one, at most readMs. A write that the device holds back ends after
// writeMs with what went out, so that no write request waits for ever.
template <typename CommTimeouts>
void applyTimeouts(CommTimeouts &record, std::uint32_t readMs,
                   std::uint32_t writeMs) {
  record.ReadIntervalTimeout = kMaxDword;
  record.ReadTotalTimeoutMultiplier = kMaxDword;
  record.ReadTotalTimeoutConstant = readMs;
  record.WriteTotalTimeoutMultiplier = 0;
  record.WriteTotalTimeoutConstant = writeMs;
}

} // namespace vovidi::windows
