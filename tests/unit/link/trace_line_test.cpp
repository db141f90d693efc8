/*
 * Checks how one call of the library becomes one line of text: bytes are escaped, numbers are
 * spelled out, and a record and a stamp are joined into the finished line. The tests pass literal
 * values straight to the formatting code, so no port, clock or file takes part. The record holds
 * what the call was given and gave back; the stamp adds when, in which process and with what
 * status it ran.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "link/trace_line.h"

namespace {

using vovidi::trace::escaped;

TEST(TraceFormat, BytesShowAsTextOrEscapesAndNeverEndTheLine) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // The string of control bytes needs its explicit length of 3: its first byte is a null, which
  // would otherwise end it at once.
  const Case cases[] = {
      {"*IDN? 1,2;+3.5E-01", "*IDN? 1,2;+3.5E-01"},
      {"a \"quoted\" C:\\path", "a \\\"quoted\\\" C:\\\\path"},
      {"\r\n\t", "\\r\\n\\t"},
      {std::string("\x00\x01\x1F", 3), "\\x00\\x01\\x1f"},
      {" ~\x7F\x80\xE9\xFF", " ~\\x7f\\x80\\xe9\\xff"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escaped(c.bytes), c.shown);
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = escaped(std::string(1, static_cast<char>(byte)));
    // Bytes from 0x80 up fail this range whether char is signed or not, so a byte let through raw
    // is caught on either kind of platform.
    for (const char c : shown) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << byte;
    }
  }
}

TEST(TraceFormat, ALineHoldsTheStampTheFieldsTheBoxesTheStatusAndTheTime) {
  using Kind = vovidi::trace::Field::Kind;
  vovidi::trace::Record record;
  record.function = "SerGetNum";
  record.arguments = {{"port", Kind::Text, "COM1"},
                      {"mode", Kind::Text, "", true},
                      {"size", Kind::Word, "20"}};
  // A Bytes field shows the count of raw bytes before the text: 1,5 and \x01 make 4, though the
  // escape alone takes four characters.
  record.results = {{"line", Kind::Bytes, "1,5\x01"},
                    {"end", Kind::Text, "\n"},
                    {"value", Kind::Word, "0"}};
  record.boxes = {{"Problem converting string to number", "1,5\x01"}};
  // After the calendar time come process, instrument, status and microseconds taken: 10'000'123
  // shows as 10000.123ms, and instrument 0 leaves its field out.
  const vovidi::trace::Stamp stamp{
      {2027, 1, 2, 3, 4, 5, 6}, 123, 0, 0, 10'000'123};
  EXPECT_EQ(vovidi::trace::formatLine(record, stamp),
            "2027-01-02 03:04:05.006 pid=123 SerGetNum port=\"COM1\" mode=null "
            "size=20 -> line=4 \"1,5\\x01\" end=\"\\n\" value=0 "
            "box=\"Problem converting string to number\" caption=\"1,5\\x01\" "
            "status=0 took=10000.123ms\n");

  // Without results the arrow is left out as well.
  const vovidi::trace::Record bare{"SerClose", {}, {}, {}};
  const vovidi::trace::Stamp quick{{2026, 12, 31, 23, 59, 59, 999}, 1, 0, 1, 5};
  EXPECT_EQ(vovidi::trace::formatLine(bare, quick),
            "2026-12-31 23:59:59.999 pid=1 SerClose status=1 took=0.005ms\n");

  // A handle's call names its instrument, so that a bench's lines read
  // apart; its reason is a result like any other.
  const vovidi::trace::Record onHandle{
      "VdiGetLine", {}, {{"reason", Kind::Text, "timed out"}}, {}};
  const vovidi::trace::Stamp onSeven{
      {2026, 12, 31, 23, 59, 59, 999}, 1, 7, 0, 5};
  EXPECT_EQ(vovidi::trace::formatLine(onHandle, onSeven),
            "2026-12-31 23:59:59.999 pid=1 instrument=7 VdiGetLine -> "
            "reason=\"timed out\" status=0 took=0.005ms\n");
}

TEST(TraceFormat, NumbersShowInFullWithAPointAndReadBackTheSame) {
  using vovidi::trace::NumberText;
  EXPECT_EQ(NumberText(std::int64_t{0}).view(), "0");
  EXPECT_EQ(NumberText(std::numeric_limits<std::int64_t>::min()).view(),
            "-9223372036854775808");
  EXPECT_EQ(NumberText(std::uint32_t{4294967295u}).view(), "4294967295");
  struct Case {
    double number;
    const char *shown;
  };
  const Case cases[] = {
      {0.0, "0"},
      {0.1, "0.1"},
      {-2.5e-7, "-2.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12345678.9, "12345678.9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(NumberText(c.number).view(), c.shown);
  }
}

} // namespace
