/*
 * Checks the serial line settings on plain termios records, with no terminal opened. Both tests
 * start from cookedTerminal, whose flags differ from the wanted line, so a setting that
 * applyLineSettings forgets shows up. One test applies the settings and looks at what changed and
 * what was kept; the other then spoils a single property and expects lineSettingsTook to notice
 * it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "host/linux/line_settings.h"

namespace {

using vovidi::linux::applyLineSettings;
using vovidi::linux::lineSettingsTook;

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
    applyLineSettings(t, rtsCts);
    EXPECT_TRUE(lineSettingsTook(t, rtsCts));
    // The record must also fail for the opposite mode, or a mismatch in flow control would go
    // unnoticed.
    EXPECT_FALSE(lineSettingsTook(t, !rtsCts));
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
    // Hardware flow control is asked for because, without it, the first case would drop nothing
    // that the line needs.
    applyLineSettings(t, true);
    drop(t);
    EXPECT_FALSE(lineSettingsTook(t, true));
  }
}

} // namespace
