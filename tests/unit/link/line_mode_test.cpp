/*
 * Tests the port's mode string in both directions: parsePortMode turns text into a PortMode or
 * refuses it with a reason, and formatPortMode writes a PortMode back as text. The good table
 * serves two tests, one that parses a row's text and one that formats its expected mode and parses
 * that again, so a new row is checked both ways. The bad table pins the exact wording of the
 * refusals. The last tests need no mode string: they cover line-ending bytes, the default line,
 * its equality and the length of a byte on the wire.
 */
#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "link/line_mode.h"

namespace {

using vovidi::formatPortMode;
using vovidi::kLongestModeReason;
using vovidi::LineEnding;
using vovidi::parsePortMode;
using vovidi::PortMode;
using vovidi::platform::Handshake;
using vovidi::platform::LineSettings;
using vovidi::platform::Parity;
using vovidi::platform::StopBits;

// The mode a row expects, built from today's line by what it names.
struct Expected {
  PortMode mode;

  // The handshake chosen by a leading R. It leaves given.handshake false, because the word is not
  // a handshake= setting; that is what lets the mode be written back as "R" and not as
  // "handshake=dsr+cts".
  Expected &rtsCtsWord() {
    mode.line.handshake = Handshake::DsrCts;
    return *this;
  }
  // Sets the given flag along with the rate, so that "baud=9600" stays distinct from a mode that
  // names no rate, although both run at 9600.
  Expected &baud(std::uint32_t rate) {
    mode.line.baudRate = rate;
    mode.given.baud = true;
    return *this;
  }
  Expected &frame(std::uint8_t dataBits, Parity parity, StopBits stopBits) {
    mode.line.dataBits = dataBits;
    mode.line.parity = parity;
    mode.line.stopBits = stopBits;
    mode.given.frame = true;
    return *this;
  }
  Expected &handshake(Handshake h) {
    mode.line.handshake = h;
    mode.given.handshake = true;
    return *this;
  }
  // Sets no given flag, unlike the other settings, so the value itself has to show that a wait was
  // named. "wait=1.5" is 1'500'000 here.
  Expected &wait(std::int64_t microseconds) {
    mode.waitMicroseconds = microseconds;
    return *this;
  }
  Expected &eol(LineEnding e) {
    mode.eol = e;
    mode.given.eol = true;
    return *this;
  }
};

// The start of a row's chain of calls. The references those calls return point into this
// temporary, which lives until the end of the full expression, long enough for good() to copy it.
Expected today() { return Expected{}; }

// A text that must parse and the mode it must give. When null is set, a null pointer is passed in
// place of the text.
struct GoodCase {
  std::string text;
  bool null;
  PortMode mode;
};

GoodCase good(std::string text, Expected expected) {
  return {std::move(text), false, expected.mode};
}

// The 256-byte limit holds only for texts with an '='. "R" with 299 more bytes is accepted for its
// first byte alone, while "baud=9600" and 247 spaces make exactly 256, the longest list that
// passes. Leading zeros count towards that length but not towards the value, and spaces, commas
// and semicolons separate items in any number. Keys and values are read without regard to case.
const std::vector<GoodCase> &goodCases() {
  static const std::vector<GoodCase> cases = {
      // With no '=', only the first byte counts, as it always did.
      good("R", today().rtsCtsWord()),
      good("rts", today().rtsCtsWord()),
      good("Rate 9600; handshake none", today().rtsCtsWord()),
      good("x", today()),
      good("CTS", today()),
      good("", today()),
      {"", true, PortMode{}},
      good("R" + std::string(299, 'x'), today().rtsCtsWord()),
      good(std::string(300, 'x') + "R", today()),
      // With one, a list of settings.
      good("x baud=115200 frame=8N1 handshake=none",
           today()
               .baud(115200)
               .frame(8, Parity::None, StopBits::One)
               .handshake(Handshake::None)),
      good("x baud=19200 frame=7E1 handshake=xon",
           today()
               .baud(19200)
               .frame(7, Parity::Even, StopBits::One)
               .handshake(Handshake::XonXoff)),
      good("x baud=300 frame=8N2",
           today().baud(300).frame(8, Parity::None, StopBits::Two)),
      good("x baud=250000", today().baud(250000)),
      good("x wait=1.5", today().wait(1'500'000)),
      good("x eol=lf", today().eol(LineEnding::Lf)),
      good("BAUD=9600,Frame=7e1;handshake=DSR+CTS",
           today()
               .baud(9600)
               .frame(7, Parity::Even, StopBits::One)
               .handshake(Handshake::DsrCts)),
      good("R baud=1200", today().rtsCtsWord().baud(1200)),
      good("rts;eol=CR", today().rtsCtsWord().eol(LineEnding::Cr)),
      good(" ,;R;;baud=9600,, ;", today().rtsCtsWord().baud(9600)),
      good("handshake=dsr", today().handshake(Handshake::Dsr)),
      good("x handshake=cts", today().handshake(Handshake::Cts)),
      good("handshake=Dsr+Cts", today().handshake(Handshake::DsrCts)),
      good("baud=50", today().baud(50)),
      good("baud=4000000", today().baud(4'000'000)),
      good("baud=00000000000000000000009600", today().baud(9600)),
      good("frame=5N1.5", today().frame(5, Parity::None, StopBits::OneAndHalf)),
      good("frame=5m1", today().frame(5, Parity::Mark, StopBits::One)),
      good("frame=6S2", today().frame(6, Parity::Space, StopBits::Two)),
      good("frame=8o1", today().frame(8, Parity::Odd, StopBits::One)),
      good("wait=0.1", today().wait(100'000)),
      good("wait=3600", today().wait(3'600'000'000)),
      good("wait=12.345678", today().wait(12'345'678)),
      good("wait=0003599.999999", today().wait(3'599'999'999)),
      good("wait=10", today().wait(10'000'000)),
      good("eol=crlf", today().eol(LineEnding::CrLf)),
      good("EOL=None", today().eol(LineEnding::None)),
      good("baud=9600" + std::string(247, ' '), today().baud(9600)),
      good("x baud=9600 frame=8N1 handshake=dsr wait=10 eol=crlf",
           today()
               .baud(9600)
               .frame(8, Parity::None, StopBits::One)
               .handshake(Handshake::Dsr)
               .wait(10'000'000)
               .eol(LineEnding::CrLf)),
  };
  return cases;
}

// The pointer belongs to the row's own string, so it is valid as long as the row, and the table is
// static.
const char *textOf(const GoodCase &c) {
  return c.null ? nullptr : c.text.c_str();
}

TEST(PortMode, EachGoodModeGivesItsSettings) {
  for (const GoodCase &c : goodCases()) {
    SCOPED_TRACE("'" + c.text + "'" + (c.null ? " (null)" : ""));
    PortMode mode;
    mode.line.baudRate = 1; // that it is written over
    std::string reason = "untouched";
    ASSERT_TRUE(parsePortMode(textOf(c), mode, reason)) << reason;
    // Success must leave the reason as the caller had it, so a caller has to go by the returned
    // bool and not by whether the reason is empty.
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(mode.line.baudRate, c.mode.line.baudRate);
    EXPECT_EQ(mode.line.dataBits, c.mode.line.dataBits);
    EXPECT_EQ(mode.line.parity, c.mode.line.parity);
    EXPECT_EQ(mode.line.stopBits, c.mode.line.stopBits);
    EXPECT_EQ(mode.line.handshake, c.mode.line.handshake);
    EXPECT_EQ(mode.waitMicroseconds, c.mode.waitMicroseconds);
    EXPECT_EQ(mode.eol, c.mode.eol);
    EXPECT_EQ(mode.given.baud, c.mode.given.baud);
    EXPECT_EQ(mode.given.frame, c.mode.given.frame);
    EXPECT_EQ(mode.given.handshake, c.mode.given.handshake);
    EXPECT_EQ(mode.given.eol, c.mode.given.eol);
    // The checks above name the field that differs; this one also puts the mode's own operator==
    // to use, which the round-trip test relies on.
    EXPECT_TRUE(mode == c.mode);
  }
}

struct BadCase {
  std::string text;
  std::string reason;
};

const std::string kFrameTakes =
    " for frame (data bits 5-8, parity NEOMS, stop bits 1 1.5 2)";
const std::string kWaitTakes =
    " for wait (0.1 to 3600 seconds, to the microsecond)";
const std::string kNotASetting = " is not a setting (key=value)";

// Length is checked before content, so "R", 298 spaces and "baud=9600" is refused as too long.
// After that the first fault from the left is reported: in "x baud=9600 frame=9N1 baud=1" it is
// the frame, not the second baud. Separators cut values short: "baud=9 600" complains of '9', and
// "wait=1,5" takes the wait of 1 and then refuses '5'. A leading word without '=' is let through,
// but a later one is not.
const std::vector<BadCase> &badCases() {
  // A quoted item may have 40 bytes. One of 41 is cut to its first 37 and "...", which makes 40
  // again.
  static const std::vector<BadCase> cases = {
      {"x baud=fast", "mode: bad value 'fast' for baud (50 to 4000000)"},
      {"x baudrate=9600", "mode: unknown key 'baudrate'"},
      {"x BaudRate=9600", "mode: unknown key 'BaudRate'"},
      {"x=1", "mode: unknown key 'x'"},
      {"x y=1 z", "mode: unknown key 'y'"},
      {"x baud=9600 baud=19200", "mode: baud given twice"},
      {"BAUD=9600 baud=9600", "mode: baud given twice"},
      {"wait=1 WAIT=1", "mode: wait given twice"},
      {"eol=lf;frame=8N1;Eol=cr", "mode: eol given twice"},
      {"baud=9600" + std::string(248, ' '), "mode: longer than 256 bytes"},
      {std::string(299, 'x') + "=", "mode: longer than 256 bytes"},
      {"R" + std::string(298, ' ') + "baud=9600",
       "mode: longer than 256 bytes"},
      {"baud=49", "mode: bad value '49' for baud (50 to 4000000)"},
      {"baud=4000001", "mode: bad value '4000001' for baud (50 to 4000000)"},
      {"baud=99999999999999999999999",
       "mode: bad value '99999999999999999999999' for baud (50 to 4000000)"},
      {"baud=+9600", "mode: bad value '+9600' for baud (50 to 4000000)"},
      {"baud=-9600", "mode: bad value '-9600' for baud (50 to 4000000)"},
      {"baud=9600.0", "mode: bad value '9600.0' for baud (50 to 4000000)"},
      {"baud=1e6", "mode: bad value '1e6' for baud (50 to 4000000)"},
      {"baud=", "mode: bad value '' for baud (50 to 4000000)"},
      {"baud=9600=1", "mode: bad value '9600=1' for baud (50 to 4000000)"},
      {"baud=9 600", "mode: bad value '9' for baud (50 to 4000000)"},
      {"wait=0.09", "mode: bad value '0.09'" + kWaitTakes},
      {"wait=0.099999", "mode: bad value '0.099999'" + kWaitTakes},
      {"wait=3600.000001", "mode: bad value '3600.000001'" + kWaitTakes},
      {"wait=1.0000001", "mode: bad value '1.0000001'" + kWaitTakes},
      {"wait=1e3", "mode: bad value '1e3'" + kWaitTakes},
      {"wait=-1", "mode: bad value '-1'" + kWaitTakes},
      {"wait=+1", "mode: bad value '+1'" + kWaitTakes},
      {"wait=0", "mode: bad value '0'" + kWaitTakes},
      {"wait=.5", "mode: bad value '.5'" + kWaitTakes},
      {"wait=5.", "mode: bad value '5.'" + kWaitTakes},
      {"wait=1.2.3", "mode: bad value '1.2.3'" + kWaitTakes},
      {"wait=", "mode: bad value ''" + kWaitTakes},
      {"wait=99999999999999999999999999",
       "mode: bad value '99999999999999999999999999'" + kWaitTakes},
      {"wait=1,5", "mode: '5'" + kNotASetting},
      {"frame=8N1.5", "mode: bad value '8N1.5' for frame (1.5 stop bits only "
                      "with 5 data bits)"},
      {"frame=6e1.5", "mode: bad value '6e1.5' for frame (1.5 stop bits only "
                      "with 5 data bits)"},
      {"frame=5N2", "mode: bad value '5N2' for frame (5 data bits take 1 or "
                    "1.5 stop bits)"},
      {"frame=9N1", "mode: bad value '9N1'" + kFrameTakes},
      {"frame=4N1", "mode: bad value '4N1'" + kFrameTakes},
      {"frame=8X1", "mode: bad value '8X1'" + kFrameTakes},
      {"frame=8N3", "mode: bad value '8N3'" + kFrameTakes},
      {"frame=8N11", "mode: bad value '8N11'" + kFrameTakes},
      {"frame=8N", "mode: bad value '8N'" + kFrameTakes},
      {"frame=N81", "mode: bad value 'N81'" + kFrameTakes},
      {"frame=", "mode: bad value ''" + kFrameTakes},
      {"handshake=rts", "mode: bad value 'rts' for handshake (dsr, dsr+cts, "
                        "cts, xon or none)"},
      {"handshake=dsr+cts+xon", "mode: bad value 'dsr+cts+xon' for handshake "
                                "(dsr, dsr+cts, cts, xon or none)"},
      {"eol=crcr", "mode: bad value 'crcr' for eol (crlf, cr, lf or none)"},
      {"eol=\\r\\n", "mode: bad value '\\r\\n' for eol (crlf, cr, lf or none)"},
      {"R handshake=none",
       "mode: 'R' and handshake= both choose the handshake"},
      {"rts,handshake=dsr+cts",
       "mode: 'rts' and handshake= both choose the handshake"},
      {"x baud=9600 z", "mode: 'z'" + kNotASetting},
      {"baud=9600 R", "mode: 'R'" + kNotASetting},
      {"x y eol=lf", "mode: 'y'" + kNotASetting},
      {"=5", "mode: '=5'" + kNotASetting},
      {"x =5", "mode: '=5'" + kNotASetting},
      {"x baud=9600 frame=9N1 baud=1", "mode: bad value '9N1'" + kFrameTakes},
      // What a reason quotes is cut, whatever length it had.
      {"x " + std::string(40, 'k') + "=1",
       "mode: unknown key '" + std::string(40, 'k') + "'"},
      {"x " + std::string(41, 'k') + "=1",
       "mode: unknown key '" + std::string(37, 'k') + "...'"},
      {"x " + std::string(100, 'v') + " eol=lf",
       "mode: '" + std::string(37, 'v') + "...'" + kNotASetting},
      {"r" + std::string(60, 't') + " handshake=none",
       "mode: 'r" + std::string(36, 't') +
           "...' and handshake= both choose the handshake"},
  };
  return cases;
}

TEST(PortMode, EachBadModeIsRefusedWithItsReason) {
  for (const BadCase &c : badCases()) {
    SCOPED_TRACE("'" + c.text + "'");
    PortMode mode;
    // A rate below the least the parser accepts, 50, so it cannot come from a mode: still finding
    // 1 shows that a refusal wrote nothing, even where a good baud came before the fault, as in "x
    // baud=9600 z".
    mode.line.baudRate = 1;
    std::string reason;
    EXPECT_FALSE(parsePortMode(c.text.c_str(), mode, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(mode.line.baudRate, 1u) << "untouched";
  }
}

// A reason stays one short line however long the item it refuses.
TEST(PortMode, EveryReasonIsShort) {
  // Long enough to need cutting, yet with the longest key, "handshake=", the text has 210 bytes.
  // That stays under the limit of 256, so each key gives its own reason and not the one about
  // length.
  const std::string huge(200, '9');
  for (const std::string key :
       {"baud", "frame", "handshake", "wait", "eol", "other"}) {
    SCOPED_TRACE(key);
    std::string reason;
    PortMode mode;
    ASSERT_FALSE(parsePortMode((key + "=" + huge).c_str(), mode, reason));
    EXPECT_LE(reason.size(), kLongestModeReason) << reason;
  }
}

// What formatPortMode writes reads back as the very same mode.
TEST(PortMode, AFormattedModeReadsAsItself) {
  for (const GoodCase &c : goodCases()) {
    SCOPED_TRACE("'" + c.text + "'");
    // Formats the expected mode and not a parsed one, so a fault in reading the row's text cannot
    // hide one in writing it.
    const std::string text = formatPortMode(c.mode);
    SCOPED_TRACE("formatted '" + text + "'");
    PortMode mode;
    std::string reason;
    ASSERT_TRUE(parsePortMode(text.c_str(), mode, reason)) << reason;
    EXPECT_TRUE(mode == c.mode);
  }
}

TEST(PortMode, AFormattedModeNamesWhatWasGiven) {
  // The written form has a fixed order whatever the order read: R, baud, frame, handshake, wait,
  // eol. Parity comes out in capitals and handshake and eol in small letters, leading zeros of a
  // rate and trailing zeros of a wait are dropped, and a first word that chooses nothing, such as
  // "x" or "CTS", is gone. Settings that were not given are left out, even though they have
  // defaults.
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},
      {"rts", "R"},
      {"CTS", ""},
      {"r BAUD=19200,frame=7e1", "R baud=19200 frame=7E1"},
      {"eol=none wait=0.25 handshake=XON frame=5s1.5 baud=50",
       "baud=50 frame=5S1.5 handshake=xon wait=0.25 eol=none"},
      {"wait=3600.000000", "wait=3600"},
      {"wait=0.100001", "wait=0.100001"},
      {"handshake=dsr+cts", "handshake=dsr+cts"},
      {"x baud=009600", "baud=9600"},
  };
  for (const auto &[text, formatted] : cases) {
    SCOPED_TRACE(text);
    PortMode mode;
    std::string reason;
    ASSERT_TRUE(parsePortMode(text, mode, reason)) << reason;
    EXPECT_EQ(formatPortMode(mode), formatted);
  }
}

// A host that set a locale with a decimal comma still writes its waits
// with a point.
TEST(PortMode, TakesThePointWhateverTheLocale) {
  const char *comma = nullptr;
  // The same locale goes by different names on different systems. setlocale answers null for one
  // that is not installed and changes nothing, so a skipped test leaves the locale as it was.
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  PortMode mode;
  std::string reason;
  const bool read = parsePortMode("wait=2.5", mode, reason);
  const std::string formatted = formatPortMode(mode);
  // Put back before the ASSERT, which leaves the test at once on failure and would otherwise hand
  // the comma to the tests that follow.
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(read) << reason;
  EXPECT_EQ(mode.waitMicroseconds, 2'500'000);
  EXPECT_EQ(formatted, "wait=2.5");
}

TEST(PortMode, EachLineEndingHasItsBytes) {
  EXPECT_EQ(vovidi::lineEndingBytes(LineEnding::CrLf), "\r\n");
  EXPECT_EQ(vovidi::lineEndingBytes(LineEnding::Cr), "\r");
  EXPECT_EQ(vovidi::lineEndingBytes(LineEnding::Lf), "\n");
  EXPECT_EQ(vovidi::lineEndingBytes(LineEnding::None).size(), 0u);
}

// A mode that names no settings runs on these values, so changing a default changes the line for
// hosts that pass just "x".
TEST(LineSettings, TheDefaultIsTodaysLine) {
  const LineSettings line;
  EXPECT_EQ(line.baudRate, 9600u);
  EXPECT_EQ(line.dataBits, 8u);
  EXPECT_EQ(line.parity, Parity::None);
  EXPECT_EQ(line.stopBits, StopBits::One);
  EXPECT_EQ(line.handshake, Handshake::Dsr);
}

TEST(LineSettings, EqualOnlyWhenEverySettingIs) {
  const LineSettings line;
  // Each entry differs from the default in one field, so a comparison that forgot a field would
  // fail on that entry.
  LineSettings other[5];
  other[0].baudRate = 19200;
  other[1].dataBits = 7;
  other[2].parity = Parity::Even;
  other[3].stopBits = StopBits::Two;
  other[4].handshake = Handshake::DsrCts;
  EXPECT_TRUE(line == LineSettings{});
  EXPECT_FALSE(line != LineSettings{});
  for (const LineSettings &o : other) {
    EXPECT_FALSE(line == o);
    EXPECT_TRUE(line != o);
  }
}

TEST(LineSettings, AByteTakesItsBitsOnTheWireInHalves) {
  const struct {
    std::uint8_t dataBits;
    Parity parity;
    StopBits stopBits;
    unsigned halfBits;
  } cases[] = {
      {8, Parity::None, StopBits::One, 20},
      {7, Parity::Even, StopBits::One, 20},
      {8, Parity::None, StopBits::Two, 22},
      {8, Parity::Mark, StopBits::Two, 24},
      {5, Parity::None, StopBits::OneAndHalf, 15},
      {5, Parity::Odd, StopBits::OneAndHalf, 17},
      {6, Parity::Space, StopBits::One, 18},
  };
  for (const auto &c : cases) {
    LineSettings line;
    line.dataBits = c.dataBits;
    line.parity = c.parity;
    line.stopBits = c.stopBits;
    // The message casts dataBits to int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(vovidi::platform::halfBitsPerByte(line), c.halfBits)
        << int(c.dataBits) << " data bits";
  }
}

} // namespace
