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

// A tie goes to the even neighbour, as Python's round() has it, on either
// side of zero: rounding half away from zero would move every tie of a
// range above zero up, and every one below it down.
double randomIn(const RandomRange &range, double unit) {
  const double scale = std::pow(10.0, range.digits);
  const double value =
      std::nearbyint((range.min + (range.max - range.min) * unit) * scale) /
      scale;
  // Plus zero: a number that rounds to zero is written "0", never "-0".
  return std::min(std::max(value, range.min), range.max) + 0.0;
}

} // namespace vovidi::sim
