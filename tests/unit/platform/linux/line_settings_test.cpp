#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <tuple>

#include "platform/linux/line_settings.h"

namespace {

using vovidi::linux_platform::applyLineSettings;
using vovidi::linux_platform::lineSettingsHeld;
using vovidi::linux_platform::lineSettingsTook;
using vovidi::platform::Handshake;
using vovidi::platform::LineSettings;
using vovidi::platform::Parity;
using vovidi::platform::StopBits;

// The line of a mode string without settings: 9600 8N1, DTR/DSR, and
// RTS/CTS beside it for 'R'.
LineSettings todaysLine(bool rtsCts) {
  LineSettings line;
  line.handshake = rtsCts ? Handshake::DsrCts : Handshake::Dsr;
  return line;
}

// A terminal as a user left it: cooked, 115200 baud, 7E2, hanging up on
// close.
termios cookedTerminal() {
  termios t{};
  t.c_iflag = ICRNL | IXON | INPCK;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG;
  t.c_cflag = CS7 | PARENB | CSTOPB | HUPCL | CREAD;
  t.c_cc[VINTR] = 3;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  return t;
}

TEST(PosixLineSettings, TheLineIsSetAndWhatItDoesNotNameIsKept) {
  for (const bool rtsCts : {false, true}) {
    SCOPED_TRACE(rtsCts);
    termios t = cookedTerminal();
    applyLineSettings(t, todaysLine(rtsCts));
    EXPECT_TRUE(lineSettingsTook(t, todaysLine(rtsCts)));
    EXPECT_FALSE(lineSettingsTook(t, todaysLine(!rtsCts)));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INPCK), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u) << "kept";
    EXPECT_EQ(t.c_cc[VINTR], 3) << "kept";
  }
}

// tcsetattr succeeds when any change could be made; what the terminal
// dropped shows only in the record read back.
TEST(PosixLineSettings, ARecordReadBackWithoutWhatTheLineNeedsIsRefused) {
  const std::pair<const char *, std::function<void(termios &)>> drops[] = {
      {"no hardware flow control", [](termios &t) { t.c_cflag &= ~CRTSCTS; }},
      {"another speed", [](termios &t) { cfsetospeed(&t, B19200); }},
      {"another input speed", [](termios &t) { cfsetispeed(&t, B4800); }},
      {"seven data bits",
       [](termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }},
      {"a parity bit", [](termios &t) { t.c_cflag |= PARENB; }},
      {"two stop bits", [](termios &t) { t.c_cflag |= CSTOPB; }},
  };
  for (const auto &[name, drop] : drops) {
    SCOPED_TRACE(name);
    termios t = cookedTerminal();
    applyLineSettings(t, todaysLine(true));
    drop(t);
    EXPECT_FALSE(lineSettingsTook(t, todaysLine(true)));
  }
}

LineSettings line(std::uint32_t baud, std::uint8_t dataBits, Parity parity,
                  StopBits stopBits, Handshake handshake) {
  return LineSettings{baud, dataBits, parity, stopBits, handshake};
}

// Each line as the record has it: the speed constant (none for a rate the
// kernel's own record takes), the frame bits of c_cflag, and the software
// flow bits of c_iflag.
TEST(PosixLineSettings, EachLineGivesItsRecord) {
  struct Case {
    LineSettings line;
    speed_t speed; // B0: left for the kernel's record
    tcflag_t cflag;
    tcflag_t iflag;
  };
  const Case cases[] = {
      {line(9600, 8, Parity::None, StopBits::One, Handshake::Dsr), B9600, CS8,
       0},
      {line(9600, 8, Parity::None, StopBits::One, Handshake::DsrCts), B9600,
       CS8 | CRTSCTS, 0},
      {line(115200, 8, Parity::None, StopBits::One, Handshake::None), B115200,
       CS8, 0},
      {line(19200, 7, Parity::Even, StopBits::One, Handshake::XonXoff), B19200,
       CS7 | PARENB, IXON | IXOFF},
      {line(300, 8, Parity::None, StopBits::Two, Handshake::Dsr), B300,
       CS8 | CSTOPB, 0},
      {line(50, 5, Parity::Odd, StopBits::OneAndHalf, Handshake::Cts), B50,
       CS5 | PARENB | PARODD | CSTOPB | CRTSCTS, 0},
      {line(4000000, 6, Parity::Mark, StopBits::One, Handshake::None), B4000000,
       CS6 | PARENB | PARODD | CMSPAR, 0},
      {line(57600, 7, Parity::Space, StopBits::Two, Handshake::Cts), B57600,
       CS7 | PARENB | CMSPAR | CSTOPB | CRTSCTS, 0},
      {line(250000, 8, Parity::None, StopBits::One, Handshake::Dsr), B0, CS8,
       0},
      {line(134, 8, Parity::None, StopBits::One, Handshake::Dsr), B0, CS8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.baudRate);
    termios t = cookedTerminal();
    applyLineSettings(t, c.line);
    EXPECT_EQ(cfgetospeed(&t), c.speed == B0 ? B115200 : c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed == B0 ? B115200 : c.speed);
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS),
              c.cflag);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK), c.iflag);
    EXPECT_NE(t.c_cflag & (CREAD | CLOCAL), 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u) << "kept";
    EXPECT_TRUE(lineSettingsTook(t, c.line));
    // A rate without a speed constant is read from the kernel's record.
    LineSettings readBack = c.line;
    readBack.baudRate = c.speed == B0 ? 115200 : c.line.baudRate;
    EXPECT_TRUE(lineSettingsHeld(t, c.line) == readBack) << "read back as set";
  }
}

// A refusal names what the terminal kept: a user's cooked terminal holds
// 115200 7E2 with XON/XOFF, whatever was asked; whether DSR is watched is
// the library's own.
TEST(PosixLineSettings, TheLineARecordHoldsIsReadBack) {
  const termios cooked = cookedTerminal();
  EXPECT_TRUE(lineSettingsHeld(cooked, LineSettings{}) ==
              line(115200, 7, Parity::Even, StopBits::Two, Handshake::XonXoff));
  termios rtsCts = cooked;
  rtsCts.c_iflag &= ~IXON;
  rtsCts.c_cflag |= CRTSCTS;
  EXPECT_TRUE(lineSettingsHeld(rtsCts, todaysLine(false)).handshake ==
              Handshake::DsrCts);
  EXPECT_TRUE(lineSettingsHeld(rtsCts, line(9600, 8, Parity::None,
                                            StopBits::One, Handshake::None))
                  .handshake == Handshake::Cts);
}

// What a terminal may drop of a line other than today's; and 1.5 stop bits,
// which a UART makes only with 5 data bits, are never reported as taken.
TEST(PosixLineSettings, ALineTheRecordDoesNotHoldIsRefused) {
  const LineSettings xon =
      line(19200, 7, Parity::Even, StopBits::One, Handshake::XonXoff);
  const LineSettings mark =
      line(4000000, 6, Parity::Mark, StopBits::One, Handshake::None);
  const std::tuple<const char *, LineSettings, std::function<void(termios &)>>
      drops[] = {
          {"no XOFF", xon, [](termios &t) { t.c_iflag &= ~IXOFF; }},
          {"XON on any byte", xon, [](termios &t) { t.c_iflag |= IXANY; }},
          {"even parity read as none", xon,
           [](termios &t) { t.c_cflag &= ~PARENB; }},
          {"mark parity read as odd", mark,
           [](termios &t) { t.c_cflag &= ~CMSPAR; }},
          {"hardware flow control added", mark,
           [](termios &t) { t.c_cflag |= CRTSCTS; }},
          {"another speed", mark, [](termios &t) { cfsetospeed(&t, B9600); }},
      };
  for (const auto &[name, asked, drop] : drops) {
    SCOPED_TRACE(name);
    termios t = cookedTerminal();
    applyLineSettings(t, asked);
    ASSERT_TRUE(lineSettingsTook(t, asked));
    drop(t);
    EXPECT_FALSE(lineSettingsTook(t, asked));
  }
  const std::uint8_t sizes[] = {6, 7, 8};
  for (const std::uint8_t dataBits : sizes) {
    const LineSettings oneAndHalf = line(9600, dataBits, Parity::None,
                                         StopBits::OneAndHalf, Handshake::Dsr);
    termios t = cookedTerminal();
    applyLineSettings(t, oneAndHalf);
    EXPECT_FALSE(lineSettingsTook(t, oneAndHalf)) << unsigned{dataBits};
  }
}

} // namespace
