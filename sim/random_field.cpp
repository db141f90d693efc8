#include "sim/random_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sim/c_locale_numbers.h"

namespace vovidi::sim {

namespace {

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::optional<std::string> parseRandom(std::string &inside,
                                       RandomRange &range) {
  const auto close = inside.find(')');
  const std::string field = "{" + inside + "}";
  if (close == std::string::npos) {
    return "no ')' closes RANDOM( in field " + field;
  }
  std::vector<std::string> arguments{""};
  for (std::size_t i = std::strlen(kRandomField); i < close; ++i) {
    if (inside[i] == ',') {
      arguments.emplace_back();
    } else {
      arguments.back() += inside[i];
    }
  }
  const auto min =
      arguments.size() == 3 ? readReal(trimmed(arguments[0])) : std::nullopt;
  const auto max =
      arguments.size() == 3 ? readReal(trimmed(arguments[1])) : std::nullopt;
  const auto digits =
      arguments.size() == 3 ? readInteger(trimmed(arguments[2])) : std::nullopt;
  if (!min || !max || !digits) {
    return "expected RANDOM(min, max, digits) in field " + field;
  }
  if (*min > *max || *digits < 0 || *digits > 15) {
    return "expected min no larger than max, and 0 to 15 digits, in "
           "field " +
           field;
  }
  range = RandomRange{*min, *max, static_cast<int>(*digits)};
  inside = inside.substr(close + 1);
  return std::nullopt;
}

namespace {

// Each exact, where std::pow need not be.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                   1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15};

// A tie goes to the even neighbour, as Python's round() has it, on either
// side of zero: rounding half away from zero would move every tie of a
// range above zero up, and every one below it down. Worked out here rather
// than by the processor's rounding mode, which a host may have changed
// (Delphi and LabVIEW set the FPU control word): floor, the fraction and
// the neighbour are exact in every mode.
double roundHalfToEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction != 0.5) {
    return fraction < 0.5 ? below : below + 1.0;
  }
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// The double nearest the quotient, in every rounding mode. The processor's
// quotient is one of the two doubles around the true one, whose
// remainders fma gives exactly; the nearer of it and its neighbours wins.
double nearestQuotient(double dividend, double divisor) {
  const double quotient = dividend / divisor;
  if (!std::isfinite(quotient)) {
    return quotient;
  }
  double nearest = quotient;
  double error = std::fabs(std::fma(quotient, divisor, -dividend));
  for (const double neighbour : {std::nextafter(quotient, -HUGE_VAL),
                                 std::nextafter(quotient, HUGE_VAL)}) {
    const double its = std::fabs(std::fma(neighbour, divisor, -dividend));
    if (its < error) {
      nearest = neighbour;
      error = its;
    }
  }
  return nearest;
}

} // namespace

double randomIn(const RandomRange &range, double unit) {
  const double scale = kPowersOfTen[range.digits];
  const double value = nearestQuotient(
      roundHalfToEven((range.min + (range.max - range.min) * unit) * scale),
      scale);
  const double kept = std::min(std::max(value, range.min), range.max);
  // Plus zero: a number that rounds to zero is written "0", never "-0";
  // by a test, as adding +0.0 gives -0.0 when rounding down.
  return kept == 0.0 ? 0.0 : kept;
}

} // namespace vovidi::sim
