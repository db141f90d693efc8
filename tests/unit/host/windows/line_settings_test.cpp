// The Windows settings records as the Windows platform fills them, on
// records with the same field names and widths as the system's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/windows/line_settings.h"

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

using vovidi::windows::applyLineSettings;
using vovidi::windows::applyTimeouts;

TEST(WindowsSettings, TheLineFieldsTakeTheFixedValuesInEitherMode) {
  for (const bool rtsCts : {false, true}) {
    SCOPED_TRACE(rtsCts ? "RTS/CTS" : "RTS raised");
    Dcb dcb = deviceRecord();
    applyLineSettings(dcb, rtsCts);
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
  applyLineSettings(after, true);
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

using vovidi::windows::readWaitMs;
using vovidi::windows::sleepMs;
using vovidi::windows::writeTimeoutMs;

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

// Each wait looks at the calendar clock again within a second and never
// runs past the deadline; a read's wait is never 0, which would leave the
// special case.
TEST(WindowsSettings, EachWaitIsBoundByASecondAndTheDeadline) {
  struct Case {
    std::int64_t leftMs;
    std::uint32_t readMs, writeMs, sleepMs;
  };
  const Case cases[] = {
      {3'600'000, 1000, 1000, 1000}, // the clock set back an hour
      {10'000, 1000, 1000, 1000},
      {1001, 1000, 1000, 1000},
      {1000, 1000, 1000, 1000},
      {999, 999, 999, 999},
      {1, 1, 1, 1},
      {0, 1, 1, 0},
      {-3'600'000, 1, 1, 0}, // the clock set forward an hour
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leftMs);
    EXPECT_EQ(readWaitMs(c.leftMs), c.readMs);
    EXPECT_EQ(writeTimeoutMs(c.leftMs), c.writeMs);
    EXPECT_EQ(sleepMs(c.leftMs), c.sleepMs);
  }
}

} // namespace
