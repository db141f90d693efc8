// The line settings and time-outs as the Windows serial records take them.
// Templates over the record types, so that the table is tested on its own
// with records of the same field names, away from Windows; how long each
// wait lasts is in platform/windows/waits.h.
#pragma once

#include <cstdint>

#include "platform/line.h"

namespace vovidi::windows_platform {

// The values of NOPARITY ... SPACEPARITY, ONESTOPBIT ... TWOSTOPBITS,
// DTR_CONTROL_DISABLE ... DTR_CONTROL_HANDSHAKE and RTS_CONTROL_DISABLE ...
// RTS_CONTROL_HANDSHAKE (checked against the system headers where they are
// used).
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;
inline constexpr unsigned kDtrDisable = 0;
inline constexpr unsigned kDtrEnable = 1;
inline constexpr unsigned kDtrHandshake = 2;
inline constexpr unsigned kRtsDisable = 0;
inline constexpr unsigned kRtsEnable = 1;
inline constexpr unsigned kRtsHandshake = 2;
// XON and XOFF, for a device whose record names neither.
inline constexpr char kXon = 0x11;
inline constexpr char kXoff = 0x13;

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// The record's values of each parity and stop bit count, by the line's.
inline constexpr std::uint8_t kParityValues[] = {
    kNoParity, kEvenParity, kOddParity, kMarkParity, kSpaceParity};
inline constexpr std::uint8_t kStopBitsValues[] = {kOneStopBit, kOne5StopBits,
                                                   kTwoStopBits};
static_assert(platform::valueOf(kParityValues, platform::Parity::Space) ==
                      kSpaceParity &&
                  platform::valueOf(kStopBitsValues, platform::StopBits::Two) ==
                      kTwoStopBits,
              "each value in its setting's place");

// Where DTR and RTS stand while the handshake does not drive them: as the
// host last set them, raised from the open on.
struct ModemLevels {
  bool dtrRaised = true;
  bool rtsRaised = true;
};

// Changes only the fields the line names; every other field of the record,
// as read from the device, is kept. A record written with a modem line's
// control at ENABLE may raise that line, whatever the host set it to since:
// each line the handshake does not drive is written at its level.
template <typename Dcb>
void applyLineSettings(Dcb &dcb, const platform::LineSettings &line,
                       const ModemLevels &levels = ModemLevels{}) {
  const bool dsr = platform::watchesDsr(line.handshake);
  const bool rtsCts = platform::usesRtsCts(line.handshake);
  const bool xon = line.handshake == platform::Handshake::XonXoff;
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = line.dataBits;
  dcb.Parity = platform::valueOf(kParityValues, line.parity);
  dcb.StopBits = platform::valueOf(kStopBitsValues, line.stopBits);
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxDsrFlow = dsr ? 1 : 0;
  dcb.fDtrControl = dsr                ? kDtrHandshake
                    : levels.dtrRaised ? kDtrEnable
                                       : kDtrDisable;
  // Bytes that arrive while DSR is off are discarded.
  dcb.fDsrSensitivity = dsr ? 1 : 0;
  dcb.fOutX = xon ? 1 : 0;
  dcb.fInX = xon ? 1 : 0;
  if (xon && dcb.XonChar == 0) {
    dcb.XonChar = kXon;
  }
  if (xon && dcb.XoffChar == 0) {
    dcb.XoffChar = kXoff;
  }
  dcb.fNull = 0;
  dcb.fAbortOnError = 0;
  dcb.fOutxCtsFlow = rtsCts ? 1 : 0;
  dcb.fRtsControl = rtsCts             ? kRtsHandshake
                    : levels.rtsRaised ? kRtsEnable
                                       : kRtsDisable;
}

// Whether the record read back from the port holds the line asked for, as
// applyLineSettings wrote it into `asked`: the rate, the frame, and the
// flow control a driver carries out itself (CTS, XON/XOFF). SetCommState
// can succeed on a port that kept another value (Wine on a pseudo-terminal
// keeps only the frame the terminal takes). The DTR, DSR and RTS control
// fields are not compared: Wine has no DSR flow control and reads the
// modem-line fields of a port without modem lines back as off, whatever
// was set, so that comparing them would refuse every line under it.
template <typename Dcb>
bool lineSettingsTook(const Dcb &readBack, const Dcb &asked) {
  return readBack.BaudRate == asked.BaudRate &&
         readBack.ByteSize == asked.ByteSize &&
         readBack.Parity == asked.Parity &&
         readBack.StopBits == asked.StopBits &&
         readBack.fOutxCtsFlow == asked.fOutxCtsFlow &&
         readBack.fOutX == asked.fOutX && readBack.fInX == asked.fInX;
}

// The line a record read back holds, for a refusal's words. Whether DSR is
// watched is the library's own and stands as asked, as does a field value
// no line has.
template <typename Dcb>
platform::LineSettings lineSettingsHeld(const Dcb &readBack,
                                        const platform::LineSettings &asked) {
  using platform::Parity;
  using platform::StopBits;
  platform::LineSettings held = asked;
  held.baudRate = readBack.BaudRate;
  if (readBack.ByteSize >= 5 && readBack.ByteSize <= 8) {
    held.dataBits = readBack.ByteSize;
  }
  held.parity = platform::settingOf<Parity>(kParityValues, readBack.Parity)
                    .value_or(asked.parity);
  held.stopBits =
      platform::settingOf<StopBits>(kStopBitsValues, readBack.StopBits)
          .value_or(asked.stopBits);
  held.handshake = platform::handshakeHeld(
      asked.handshake, readBack.fOutxCtsFlow != 0, readBack.fOutX != 0);
  return held;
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

} // namespace vovidi::windows_platform
