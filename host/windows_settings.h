// The line settings and time-outs as the Windows serial records take them.
// A template over the record types, so that the table is tested on its own
// with records of the same field names, away from Windows.
#pragma once

#include <cstdint>

#include "host/platform.h"

namespace vovidi::platform::windows {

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

// Changes only the fields the line names; every other field of the record,
// as read from the device, is kept.
template <typename Dcb> void applyLineSettings(Dcb &dcb, bool rtsCtsMode) {
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = kDataBits;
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

// A read returns at once with what has arrived. A write that the device
// holds back ends after the write time-out with what went out, so that no
// write request waits for ever; near the end of the send path's wait the
// constant is set to the time it has left.
template <typename CommTimeouts> void applyTimeouts(CommTimeouts &record) {
  record.ReadIntervalTimeout = kMaxDword;
  record.ReadTotalTimeoutMultiplier = 0;
  record.ReadTotalTimeoutConstant = 0;
  record.WriteTotalTimeoutMultiplier = 0;
  record.WriteTotalTimeoutConstant = kWriteTimeoutMs;
}

} // namespace vovidi::platform::windows
