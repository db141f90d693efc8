/*
 * Checks a value against a property's limits and words those limits for messages. The value is
 * first converted to the type the limits name, then held against the bounds, then against the
 * valid list; the first failure ends the check with none. The caller gets back the converted
 * value, not the one it passed.
 */
#include "sim/limits.h"

#include <cmath>

#include "sim/c_locale_numbers.h"

namespace vovidi::sim {

namespace {

// The value in the type the limits name; none when it cannot take it.
std::optional<Value> converted(const Value &value, Limits::Type type) {
  switch (type) {
  case Limits::Type::Any:
    return value;
  case Limits::Type::Text:
    return Value::ofText(value.str());
  case Limits::Type::Integer: {
    const Value number =
        value.isNumber() ? value : Value::fromScalar(value.text);
    if (number.kind == Value::Kind::Integer) {
      return number;
    }
    // A real without a fraction counts as an integer: 3.0 gives 3, 3.5 gives none. Below 9e15 a
    // double holds whole numbers exactly and the cast cannot overflow.
    if (number.kind == Value::Kind::Real &&
        number.real == std::floor(number.real) &&
        std::fabs(number.real) < 9e15) {
      return Value::ofInteger(static_cast<long long>(number.real));
    }
    return std::nullopt;
  }
  case Limits::Type::Real: {
    const Value number =
        value.isNumber() ? value : Value::fromScalar(value.text);
    if (!number.isNumber()) {
      return std::nullopt;
    }
    return Value::ofReal(number.real);
  }
  }
  return std::nullopt;
}

} // namespace

std::optional<Value> withinLimits(const Value &value, const Limits &limits) {
  auto typed = converted(value, limits.type);
  if (!typed) {
    return std::nullopt;
  }
  if (limits.min || limits.max) {
    // Bounds are inclusive, and either one refuses text: with max 30, 30 passes and 30.5 does not.
    if (!typed->isNumber() || (limits.min && typed->real < *limits.min) ||
        (limits.max && typed->real > *limits.max)) {
      return std::nullopt;
    }
  }
  if (!limits.valid.empty()) {
    bool found = false;
    for (const Value &valid : limits.valid) {
      // Options take the same conversion, so both sides are compared in one type.
      const auto option = converted(valid, limits.type);
      found = found || (option && *option == *typed);
    }
    if (!found) {
      return std::nullopt;
    }
  }
  return typed;
}

std::string describe(const Limits &limits) {
  std::string out;
  const auto add = [&out](const std::string &part) {
    out += (out.empty() ? "" : ", ") + part;
  };
  if (limits.min) {
    add("min " + shortestReal(*limits.min));
  }
  if (limits.max) {
    add("max " + shortestReal(*limits.max));
  }
  if (!limits.valid.empty()) {
    std::string valid;
    for (const Value &value : limits.valid) {
      valid += (valid.empty() ? "" : ", ") + value.str();
    }
    add("valid [" + valid + "]");
  }
  // Indexed by Limits::Type, so the order must follow the enum.
  static const char *const kTypeNames[] = {"", "int", "float", "str"};
  if (limits.type != Limits::Type::Any) {
    add(std::string("type ") +
        kTypeNames[static_cast<std::size_t>(limits.type)]);
  }
  return out;
}

} // namespace vovidi::sim
