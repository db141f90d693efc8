/*
 * Reads a scalar as the first kind that fits, writes a value back as text and compares two values.
 */
#include "sim/value.h"

#include "sim/c_locale_numbers.h"

namespace vovidi::sim {

Value Value::fromScalar(const std::string &scalar) {
  if (const auto integer = readInteger(scalar)) {
    return ofInteger(*integer);
  }
  if (const auto real = readReal(scalar)) {
    return ofReal(*real);
  }
  return ofText(scalar);
}

std::string Value::str() const {
  switch (kind) {
  case Kind::Integer:
    return std::to_string(integer);
  case Kind::Real:
    return shortestReal(real);
  case Kind::Text:
    break;
  }
  return text;
}

bool Value::operator==(const Value &other) const {
  if (isNumber() && other.isNumber()) {
    // Mixed kinds compare as doubles, which ofInteger fills too, so 5 equals 5.0; two integers
    // compare exactly, even where doubles would round them together.
    return kind == Kind::Integer && other.kind == Kind::Integer
               ? integer == other.integer
               : real == other.real;
  }
  return kind == other.kind && text == other.text;
}

} // namespace vovidi::sim
