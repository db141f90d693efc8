/*
 * Checks a number's form by hand, then converts it with from_chars, and writes numbers with
 * to_chars; neither looks at the locale. Both readers go through plainNumber first and then
 * require that the conversion used the whole text. The writers share toChars and differ in format
 * and precision.
 */
#include "sim/c_locale_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace vovidi::sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// from_chars takes no '+' and reads "inf" and "nan"; a command's number has
// digits only.
bool plainNumber(const std::string &text, bool allowFraction) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  bool digits = false;
  while (i < text.size() && isDigit(text[i])) {
    ++i;
    digits = true;
  }
  if (!allowFraction) {
    return digits && i == text.size();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
      digits = true;
    }
  }
  // An exponent needs a digit before it and one after its sign: "5.", ".5" and "1e-3" pass, while
  // ".", "e5" and "1e+" do not.
  if (digits && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    bool exponent = false;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
      exponent = true;
    }
    digits = exponent;
  }
  return digits && i == text.size();
}

// Skips a plus only; a minus stays for from_chars, which reads it.
const char *unsigned_start(const std::string &text) {
  return text.c_str() + (!text.empty() && text[0] == '+' ? 1 : 0);
}

// A negative precision asks for the shortest digits that read back the same. A text longer than
// the buffer becomes "?".
std::string toChars(double value, std::chars_format format, int precision) {
  char text[400];
  const auto result =
      precision < 0
          ? std::to_chars(text, text + sizeof text, value, format)
          : std::to_chars(text, text + sizeof text, value, format, precision);
  return result.ec == std::errc() ? std::string(text, result.ptr) : "?";
}

} // namespace

std::optional<long long> readInteger(const std::string &text) {
  if (!plainNumber(text, false)) {
    return std::nullopt;
  }
  long long value = 0;
  const char *start = unsigned_start(text);
  const char *end = text.c_str() + text.size();
  const auto result = std::from_chars(start, end, value);
  // The form is already right, so this catches a number too large for long long, such as
  // 9223372036854775808.
  if (result.ec != std::errc() || result.ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> readReal(const std::string &text) {
  if (!plainNumber(text, true)) {
    return std::nullopt;
  }
  double value = 0;
  const char *start = unsigned_start(text);
  const char *end = text.c_str() + text.size();
  const auto result = std::from_chars(start, end, value);
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string shortestReal(double value) {
  // Handled first, because the text of an infinity or a NaN has no exponent to look for below.
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
  }
  // The shortest digits, then placed as repr places them.
  const std::string sci = toChars(value, std::chars_format::scientific, -1);
  const auto e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  // 1e16 gives "1e+16" and stays so; 0.0001 gives "1e-04", whose exponent -4 still means fixed:
  // "0.0001".
  if (exponent < -4 || exponent >= 16) {
    std::string mantissa = sci.substr(0, e);
    std::string exp = sci.substr(e + 1);
    return mantissa + "e" + exp;
  }
  std::string fixed = toChars(value, std::chars_format::fixed, -1);
  // 10 comes out as "10" and becomes "10.0", so that it still reads as a real.
  if (fixed.find('.') == std::string::npos) {
    fixed += ".0";
  }
  return fixed;
}

std::string fixedReal(double value, int precision) {
  return toChars(value, std::chars_format::fixed, precision);
}

std::string scientificReal(double value, int precision) {
  return toChars(value, std::chars_format::scientific, precision);
}

std::string generalReal(double value, int precision) {
  return toChars(value, std::chars_format::general, precision);
}

} // namespace vovidi::sim
