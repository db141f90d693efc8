// The Windows settings records as the Windows platform fills them, on
// records with the same field names and widths as the system's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/windows/line_settings.h"

namespace {

// The layout of the system's DCB: every field, with its bit widths.
struct Dcb {
  std::uint32_t DCBlength;
  std::uint32_t BaudRate;
  std::uint32_t fBinary : 1;
  std::uint32_t fParity : 1;
  std::uint32_t fOutxCtsFlow : 1;
  std::uint32_t fOutxDsrFlow : 1;
  std::uint32_t fDtrControl : 2;
  std::uint32_t fDsrSensitivity : 1;
  std::uint32_t fTXContinueOnXoff : 1;
  std::uint32_t fOutX : 1;
  std::uint32_t fInX : 1;
  std::uint32_t fErrorChar : 1;
  std::uint32_t fNull : 1;
  std::uint32_t fRtsControl : 2;
  std::uint32_t fAbortOnError : 1;
  std::uint32_t fDummy2 : 17;
  std::uint16_t wReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;
  std::uint8_t StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  std::uint16_t wReserved1;
};

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};

// A device's record with every bit set, as the opposite of every value the
// line asks for, and the fields the line does not name recognisable.
Dcb deviceRecord() {
  Dcb dcb;
  std::memset(&dcb, 0xFF, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = '\n';
  return dcb;
}

using vovidi::platform::Handshake;
using vovidi::platform::LineSettings;
using vovidi::platform::Parity;
using vovidi::platform::StopBits;
using vovidi::windows_platform::applyLineSettings;
using vovidi::windows_platform::applyTimeouts;
using vovidi::windows_platform::lineSettingsHeld;
using vovidi::windows_platform::lineSettingsTook;

// The line of a mode string without settings: 9600 8N1, DTR/DSR, and
// RTS/CTS beside it for 'R'.
LineSettings todaysLine(bool rtsCts) {
  LineSettings line;
  line.handshake = rtsCts ? Handshake::DsrCts : Handshake::Dsr;
  return line;
}

TEST(WindowsSettings, TheLineFieldsTakeTheFixedValuesInEitherMode) {
  for (const bool rtsCts : {false, true}) {
    SCOPED_TRACE(rtsCts ? "RTS/CTS" : "RTS raised");
    Dcb dcb = deviceRecord();
    applyLineSettings(dcb, todaysLine(rtsCts));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, 0);   // NOPARITY
    EXPECT_EQ(dcb.StopBits, 0); // ONESTOPBIT
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 1u);
    EXPECT_EQ(dcb.fDtrControl, 2u); // DTR_CONTROL_HANDSHAKE
    EXPECT_EQ(dcb.fDsrSensitivity, 1u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fNull, 0u);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, rtsCts ? 1u : 0u);
    // RTS_CONTROL_HANDSHAKE, or RTS_CONTROL_ENABLE
    EXPECT_EQ(dcb.fRtsControl, rtsCts ? 2u : 1u);
  }
}

TEST(WindowsSettings, EveryFieldTheLineDoesNotNameKeepsTheDevicesValue) {
  const Dcb before = deviceRecord();
  Dcb after = before;
  applyLineSettings(after, todaysLine(true));
  EXPECT_EQ(after.DCBlength, before.DCBlength);
  EXPECT_EQ(after.fTXContinueOnXoff, before.fTXContinueOnXoff);
  EXPECT_EQ(after.fErrorChar, before.fErrorChar);
  EXPECT_EQ(after.fDummy2, before.fDummy2);
  EXPECT_EQ(after.wReserved, before.wReserved);
  EXPECT_EQ(after.XonLim, before.XonLim);
  EXPECT_EQ(after.XoffLim, before.XoffLim);
  EXPECT_EQ(after.XonChar, before.XonChar);
  EXPECT_EQ(after.XoffChar, before.XoffChar);
  EXPECT_EQ(after.ErrorChar, before.ErrorChar);
  EXPECT_EQ(after.EofChar, before.EofChar);
  EXPECT_EQ(after.EvtChar, before.EvtChar);
  EXPECT_EQ(after.wReserved1, before.wReserved1);
}

// Each line's fields: the rate as it is, the frame's values, and the flow
// fields of its handshake.
TEST(WindowsSettings, EachLineGivesItsFields) {
  struct Case {
    LineSettings line;
    std::uint8_t byteSize, parity, stopBits;
    unsigned dsrFlow, dtrControl, ctsFlow, rtsControl, xon;
  };
  const Case cases[] = {
      {{250000, 8, Parity::None, StopBits::One, Handshake::Dsr},
       8,
       0,
       0,
       1,
       2,
       0,
       1,
       0},
      {{115200, 8, Parity::None, StopBits::One, Handshake::None},
       8,
       0,
       0,
       0,
       1,
       0,
       1,
       0},
      {{19200, 7, Parity::Even, StopBits::One, Handshake::XonXoff},
       7,
       2,
       0,
       0,
       1,
       0,
       1,
       1},
      {{300, 8, Parity::None, StopBits::Two, Handshake::DsrCts},
       8,
       0,
       2,
       1,
       2,
       1,
       2,
       0},
      {{50, 5, Parity::Odd, StopBits::OneAndHalf, Handshake::Cts},
       5,
       1,
       1,
       0,
       1,
       1,
       2,
       0},
      {{4000000, 6, Parity::Mark, StopBits::One, Handshake::None},
       6,
       3,
       0,
       0,
       1,
       0,
       1,
       0},
      {{1200, 7, Parity::Space, StopBits::Two, Handshake::None},
       7,
       4,
       2,
       0,
       1,
       0,
       1,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line.baudRate);
    Dcb dcb = deviceRecord();
    applyLineSettings(dcb, c.line);
    EXPECT_EQ(dcb.BaudRate, c.line.baudRate);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fOutxDsrFlow, c.dsrFlow);
    EXPECT_EQ(dcb.fDsrSensitivity, c.dsrFlow);
    EXPECT_EQ(dcb.fDtrControl, c.dtrControl);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.ctsFlow);
    EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
    EXPECT_EQ(dcb.fOutX, c.xon);
    EXPECT_EQ(dcb.fInX, c.xon);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_TRUE(lineSettingsHeld(dcb, c.line) == c.line) << "read back as set";
  }
}

// A line the handshake does not drive is written at the level the host
// set it to, so that a record set again does not raise it; one the
// handshake drives is the handshake's.
TEST(WindowsSettings, TheModemLinesTheHandshakeLeavesKeepTheHostsLevels) {
  using vovidi::windows_platform::ModemLevels;
  const struct {
    Handshake handshake;
    ModemLevels levels;
    unsigned dtrControl, rtsControl;
  } cases[] = {
      {Handshake::None, {false, false}, 0, 0},
      {Handshake::None, {true, false}, 1, 0},
      {Handshake::XonXoff, {false, true}, 0, 1},
      {Handshake::Dsr, {false, false}, 2, 0},
      {Handshake::Cts, {false, false}, 0, 2},
      {Handshake::DsrCts, {false, false}, 2, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(vovidi::platform::handshakeWord(c.handshake)) +
                 (c.levels.dtrRaised ? " DTR up" : " DTR down") +
                 (c.levels.rtsRaised ? " RTS up" : " RTS down"));
    Dcb dcb = deviceRecord();
    LineSettings line;
    line.handshake = c.handshake;
    applyLineSettings(dcb, line, c.levels);
    EXPECT_EQ(dcb.fDtrControl, c.dtrControl);
    EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
  }
}

// A refusal names what the port kept, read from the record it holds;
// whether DSR is watched is the library's own, and a field value no line
// has stands as asked.
TEST(WindowsSettings, TheLineARecordHoldsIsReadBack) {
  const LineSettings asked{9600, 7, Parity::Even, StopBits::One,
                           Handshake::Dsr};
  Dcb held = deviceRecord();
  applyLineSettings(held, asked);
  held.BaudRate = 19200;
  held.ByteSize = 8;
  held.Parity = 0;
  held.StopBits = 2;
  held.fOutxCtsFlow = 1;
  EXPECT_TRUE(
      lineSettingsHeld(held, asked) ==
      (LineSettings{19200, 8, Parity::None, StopBits::Two, Handshake::DsrCts}));
  held.ByteSize = 9;
  held.Parity = 7;
  held.StopBits = 3;
  held.fOutxCtsFlow = 0;
  held.fOutX = 1;
  EXPECT_TRUE(lineSettingsHeld(held, asked) ==
              (LineSettings{19200, 7, Parity::Even, StopBits::One,
                            Handshake::XonXoff}));
}

// XON/XOFF uses the device's own characters, and the usual ones where the
// record names none.
TEST(WindowsSettings, XonXoffKeepsTheDevicesCharactersOrTakesTheUsualOnes) {
  const LineSettings xon{9600, 8, Parity::None, StopBits::One,
                         Handshake::XonXoff};
  Dcb own = deviceRecord();
  own.XonChar = 'Q';
  own.XoffChar = 'S';
  applyLineSettings(own, xon);
  EXPECT_EQ(own.XonChar, 'Q');
  EXPECT_EQ(own.XoffChar, 'S');
  Dcb none = deviceRecord();
  none.XonChar = 0;
  none.XoffChar = 0;
  applyLineSettings(none, xon);
  EXPECT_EQ(none.XonChar, 0x11);
  EXPECT_EQ(none.XoffChar, 0x13);
}

// SetCommState can succeed on a port that kept another value; each field
// the line names, read back otherwise, is a refusal.
TEST(WindowsSettings, ARecordReadBackWithoutTheLineIsRefused) {
  const std::pair<const char *, void (*)(Dcb &)> drops[] = {
      {"another rate", [](Dcb &d) { d.BaudRate = 9600; }},
      {"another size", [](Dcb &d) { d.ByteSize = 8; }},
      {"another parity", [](Dcb &d) { d.Parity = 0; }},
      {"another stop bits", [](Dcb &d) { d.StopBits = 0; }},
      {"no CTS flow", [](Dcb &d) { d.fOutxCtsFlow = 0; }},
      {"XON/XOFF out", [](Dcb &d) { d.fOutX = 1; }},
      {"XON/XOFF in", [](Dcb &d) { d.fInX = 1; }},
  };
  Dcb asked = deviceRecord();
  applyLineSettings(asked, LineSettings{250000, 7, Parity::Even, StopBits::Two,
                                        Handshake::DsrCts});
  EXPECT_TRUE(lineSettingsTook(asked, asked));
  for (const auto &[name, drop] : drops) {
    SCOPED_TRACE(name);
    Dcb readBack = asked;
    drop(readBack);
    EXPECT_FALSE(lineSettingsTook(readBack, asked));
  }
  // As Wine reads back a pseudo-terminal's record: no DSR flow, and the
  // modem-line controls off.
  Dcb wine = asked;
  wine.fOutxDsrFlow = 0;
  wine.fDsrSensitivity = 0;
  wine.fDtrControl = 0;
  wine.fRtsControl = 0;
  EXPECT_TRUE(lineSettingsTook(wine, asked));
}

// The read time-outs' special case (interval and multiplier MAXDWORD, the
// constant between 1 and MAXDWORD - 1): a byte that is there at once, else a
// wait in the driver for the first one. A write request ends after a second.
TEST(WindowsSettings, TheTimeoutsAreSetInFull) {
  CommTimeouts record;
  std::memset(&record, 0x5C, sizeof record);
  applyTimeouts(record, 1000, 700);
  EXPECT_EQ(record.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(record.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
  EXPECT_EQ(record.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(record.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(record.WriteTotalTimeoutConstant, 700u);
}

} // namespace
