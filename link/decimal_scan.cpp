#include "link/decimal_scan.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

// White space as the "C" locale has it, whatever locale is set.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a decimal number too large or too small for a double: whether it is
// above 1, told by the power of ten of its first significant digit.
bool isOverflow(const char *first, const char *last) {
  const char *c = first;
  long long integerDigits = 0;
  while (c < last && isDigit(*c)) {
    if (*c != '0' || integerDigits > 0) {
      ++integerDigits;
    }
    ++c;
  }
  long long position = integerDigits - 1;
  if (integerDigits == 0) {
    if (c < last && *c == '.') {
      ++c;
    }
    long long zerosAfterPoint = 0;
    while (c < last && *c == '0') {
      ++zerosAfterPoint;
      ++c;
    }
    position = -(zerosAfterPoint + 1);
  }
  while (c < last && (isDigit(*c) || *c == '.')) {
    ++c;
  }
  long long exponent = 0;
  bool negativeExponent = false;
  if (c < last && (*c == 'e' || *c == 'E')) {
    ++c;
    if (c < last && (*c == '+' || *c == '-')) {
      negativeExponent = *c == '-';
      ++c;
    }
    constexpr long long kSaturated = 1'000'000'000'000LL;
    while (c < last && isDigit(*c)) {
      if (exponent < kSaturated) {
        exponent = exponent * 10 + (*c - '0');
      }
      ++c;
    }
  }
  return position + (negativeExponent ? -exponent : exponent) > 0;
}

} // namespace

namespace vovidi {

int scanDecimal(const char *text, double &number) {
  const char *p = text;
  while (isSpace(*p)) {
    ++p;
  }
  if (*p == '\0') {
    return -1;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // from_chars takes a minus of its own: "+-5" is no number to "%lf".
  if (*p == '+' || *p == '-') {
    return 0;
  }
  const char *end = p + std::strlen(p);
  double magnitude = 0.0;
  const auto [matchEnd, error] =
      std::from_chars(p, end, magnitude, std::chars_format::general);
  if (matchEnd == p) {
    return 0;
  }
  if (error == std::errc::result_out_of_range) {
    magnitude =
        isOverflow(p, matchEnd) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  number = negative ? -magnitude : magnitude;
  return 1;
}

} // namespace vovidi
