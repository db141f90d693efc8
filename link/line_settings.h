// The fixed line settings and time-outs, as data, with the names of the
// Windows settings records. Each platform layer maps these onto its own
// device settings and keeps every field that is not named here.
#pragma once

#include <cstdint>

namespace vovidi {

enum class DtrControl : std::uint8_t { Disable = 0, Enable = 1, Handshake = 2 };
enum class RtsControl : std::uint8_t { Disable = 0, Enable = 1, Handshake = 2 };

struct LineSettings {
  std::uint32_t BaudRate;
  std::uint8_t ByteSize;
  std::uint8_t Parity;   // 0: no parity bit
  std::uint8_t StopBits; // 0: one stop bit
  bool fBinary;
  bool fParity;
  bool fOutxDsrFlow;
  DtrControl fDtrControl;
  bool fDsrSensitivity;
  bool fOutX;
  bool fInX;
  bool fNull;
  bool fAbortOnError;
  bool fOutxCtsFlow;
  RtsControl fRtsControl;
};

struct Timeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};

// RTS/CTS handshake, or RTS held raised while the port is open.
constexpr LineSettings lineSettingsFor(bool rtsCtsMode) {
  return LineSettings{
      /*BaudRate=*/9600,
      /*ByteSize=*/8,
      /*Parity=*/0,
      /*StopBits=*/0,
      /*fBinary=*/true,
      /*fParity=*/false,
      /*fOutxDsrFlow=*/true,
      /*fDtrControl=*/DtrControl::Handshake,
      /*fDsrSensitivity=*/true,
      /*fOutX=*/false,
      /*fInX=*/false,
      /*fNull=*/false,
      /*fAbortOnError=*/false,
      /*fOutxCtsFlow=*/rtsCtsMode,
      /*fRtsControl=*/rtsCtsMode ? RtsControl::Handshake : RtsControl::Enable,
  };
}

// A read returns at once with what has arrived; writes have no time limit
// here (the send path bounds the wait itself).
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr Timeouts kTimeouts{kMaxDword, 0, 0, 0, 0};

// Only the first byte of the mode string counts.
constexpr bool isRtsCtsMode(const char *mode) {
  return mode[0] == 'r' || mode[0] == 'R';
}

// Every wait for the device lasts at most this long on the calendar clock.
constexpr std::int64_t kWaitSeconds = 10;

} // namespace vovidi
