/*
 * Checks how scanDecimal reads the number at the front of a text: it answers 1 and stores the
 * value, 0 when something other than a number comes first, or -1 when there is nothing but white
 * space. One table drives most cases. NaN has a test of its own because it equals nothing, and the
 * last test reads under a locale whose decimal sign is a comma.
 */
#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "link/decimal_scan.h"

namespace {

struct ScanCase {
  const char *text;
  int converted;
  double number;
};

const double kInf = std::numeric_limits<double>::infinity();

const ScanCase kCases[] = {
    {"12.5", 1, 12.5},
    {" \t7.5 V", 1, 7.5},
    {"+.5", 1, 0.5},
    {"  +.5", 1, 0.5},
    {"5.", 1, 5.0},
    {"-0", 1, -0.0},
    {"1e3", 1, 1000.0},
    {"1.5E-2x", 1, 0.015},
    {"2e", 1, 2.0},
    {"2e+", 1, 2.0},
    {"1e999", 1, kInf},
    {"-1e999", 1, -kInf},
    {"1e-999", 1, 0.0},
    {"-1e-999", 1, -0.0},
    {"inf", 1, kInf},
    {"-Infinity", 1, -kInf},
    {"0x1p3", 1, 0.0},
    {"abc", 0, 0.0},
    {".", 0, 0.0},
    {"-", 0, 0.0},
    {"+-5", 0, 0.0},
    {"e5", 0, 0.0},
    {"", -1, 0.0},
    {" \r\n\t", -1, 0.0},
    {"1234567890123456789", 1, 1234567890123456789.0},
};

TEST(DecimalScan, ReadsTheLongestLeadingNumber) {
  for (const ScanCase &c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // No row expects 99, so finding it afterwards proves that a failed scan left the caller's
    // variable alone.
    double number = 99.0;
    EXPECT_EQ(vovidi::scanDecimal(c.text, number), c.converted);
    if (c.converted == 1) {
      EXPECT_EQ(number, c.number);
      // -0.0 == 0.0 holds, so rows such as "-0" and "-1e-999" need the sign compared separately.
      EXPECT_EQ(std::signbit(number), std::signbit(c.number));
    } else {
      EXPECT_EQ(number, 99.0) << "nothing stored";
    }
  }
}

TEST(DecimalScan, ReadsNotANumber) {
  double number = 0.0;
  EXPECT_EQ(vovidi::scanDecimal("nan", number), 1);
  EXPECT_TRUE(std::isnan(number));
}

// A host that sets a locale with a decimal comma still gets "." read.
TEST(DecimalScan, TakesThePointWhateverTheLocale) {
  const char *comma = nullptr;
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  double number = 0.0;
  const int converted = vovidi::scanDecimal("12.5", number);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(number, 12.5);
}

} // namespace
