// The line as a POSIX terminal's settings record has it: set, and checked
// in what the terminal took. Pure, so that both are tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include <termios.h>

#include "platform/line.h"

namespace vovidi::linux_platform {

struct StandardRate {
  std::uint32_t baud;
  speed_t speed;
};

// The rates the terminal interface names a speed constant for. B134
// stands for 134.5 baud, so 134 is not among them.
inline constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},
    {150, B150},         {200, B200},         {300, B300},
    {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The speed constant of a rate the terminal interface names; none for any
// other rate, which goes through the kernel's own record (custom_rate.h).
inline std::optional<speed_t> standardSpeed(std::uint32_t baudRate) {
  for (const StandardRate &rate : kStandardRates) {
    if (rate.baud == baudRate) {
      return rate.speed;
    }
  }
  return std::nullopt;
}

// The rate a speed constant stands for; none for the others (B0, or the
// mark of a rate kept in the kernel's own record).
inline std::optional<std::uint32_t> standardRate(speed_t speed) {
  for (const StandardRate &rate : kStandardRates) {
    if (rate.speed == speed) {
      return rate.baud;
    }
  }
  return std::nullopt;
}

// The character size flags of 5 to 8 data bits, and the parity flags of
// each parity, by the line's.
inline constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};
inline constexpr tcflag_t kParityFlags[] = {
    0, PARENB, PARENB | PARODD, PARENB | PARODD | CMSPAR, PARENB | CMSPAR};
inline constexpr tcflag_t kParityMask = PARENB | PARODD | CMSPAR;
inline constexpr std::uint8_t kFewestDataBits = 5;

// A count the line cannot have (the mode string takes 5 to 8) is 8 bits.
inline tcflag_t characterSize(std::uint8_t dataBits) {
  const std::size_t size = dataBits - kFewestDataBits;
  return size < std::size(kCharacterSizes) ? kCharacterSizes[size] : CS8;
}

// A UART sends 1.5 stop bits for CSTOPB with 5 data bits, and 2 with more;
// so 1.5 stop bits exist only with 5 data bits.
inline bool frameCanBeSet(const platform::LineSettings &line) {
  return line.stopBits != platform::StopBits::OneAndHalf || line.dataBits == 5;
}

// The frame and handshake bits of c_cflag the line asks for.
inline tcflag_t frameFlags(const platform::LineSettings &line) {
  tcflag_t flags = characterSize(line.dataBits) |
                   platform::valueOf(kParityFlags, line.parity);
  if (line.stopBits != platform::StopBits::One) {
    flags |= CSTOPB;
  }
  if (platform::usesRtsCts(line.handshake)) {
    flags |= CRTSCTS;
  }
  return flags;
}

inline constexpr tcflag_t kFrameMask = CSIZE | CSTOPB | kParityMask | CRTSCTS;

inline tcflag_t softwareFlowFlags(const platform::LineSettings &line) {
  return line.handshake == platform::Handshake::XonXoff ? IXON | IXOFF : 0;
}

// Raw bytes at the line's rate and frame. DSR is watched by the library
// itself, so a modem line never means hang-up here, and parity errors are
// not checked. A rate with no speed constant is left as it was here and
// set afterwards through the kernel's record. Every flag not named stays
// as it was.
inline void applyLineSettings(termios &t, const platform::LineSettings &line) {
  cfmakeraw(&t);
  if (const std::optional<speed_t> speed = standardSpeed(line.baudRate)) {
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
  }
  t.c_cflag = (t.c_cflag & ~kFrameMask) | frameFlags(line);
  t.c_iflag =
      (t.c_iflag & ~(INPCK | IXON | IXOFF | IXANY)) | softwareFlowFlags(line);
  t.c_cflag |= CREAD | CLOCAL;
  // Reads never block on this descriptor, so VMIN and VTIME need not make
  // them return at once. Left at 1 and 0, as for any raw terminal, the read
  // of one byte measured a little cheaper than with 0.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// Whether the record read back holds what the line needs: the speed (where
// it has a constant; another rate is read back from the kernel's record),
// the frame and the handshake asked for.
inline bool lineSettingsTook(const termios &t,
                             const platform::LineSettings &line) {
  const std::optional<speed_t> speed = standardSpeed(line.baudRate);
  const bool speedTook =
      !speed || (cfgetispeed(&t) == *speed && cfgetospeed(&t) == *speed);
  return frameCanBeSet(line) && speedTook &&
         (t.c_cflag & kFrameMask) == frameFlags(line) &&
         (t.c_iflag & (IXON | IXOFF | IXANY)) == softwareFlowFlags(line);
}

// The line a settings record holds, for a refusal's words: the frame, the
// rate where it has a speed constant (else the one asked for, which the
// caller reads from the kernel's record), and the flow control the driver
// carries out. Whether DSR is watched is the library's own and stands as
// asked.
inline platform::LineSettings
lineSettingsHeld(const termios &t, const platform::LineSettings &asked) {
  using platform::Parity;
  platform::LineSettings held = asked;
  held.baudRate = standardRate(cfgetospeed(&t)).value_or(asked.baudRate);
  const std::optional<std::uint8_t> size =
      platform::settingOf<std::uint8_t>(kCharacterSizes, t.c_cflag & CSIZE);
  held.dataBits = size ? static_cast<std::uint8_t>(kFewestDataBits + *size) : 8;
  // Without PARENB, PARODD and CMSPAR mean nothing.
  const tcflag_t parity =
      (t.c_cflag & PARENB) != 0 ? t.c_cflag & kParityMask : 0;
  held.parity =
      platform::settingOf<Parity>(kParityFlags, parity).value_or(Parity::None);
  held.stopBits = (t.c_cflag & CSTOPB) == 0 ? platform::StopBits::One
                  : held.dataBits == 5      ? platform::StopBits::OneAndHalf
                                            : platform::StopBits::Two;
  held.handshake = platform::handshakeHeld(
      asked.handshake, (t.c_cflag & CRTSCTS) != 0, (t.c_iflag & IXON) != 0);
  return held;
}

} // namespace vovidi::linux_platform
