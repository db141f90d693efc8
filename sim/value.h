// A value an instrument holds or is sent: a property's setting, a field
// taken from a command, a reading.
#pragma once

#include <string>

namespace vovidi::sim {

struct Value {
  enum class Kind { Integer, Real, Text };
  Kind kind = Kind::Text;
  long long integer = 0;
  double real = 0;
  std::string text;

  static Value ofInteger(long long v) {
    Value value;
    value.kind = Kind::Integer;
    value.integer = v;
    value.real = static_cast<double>(v);
    return value;
  }
  static Value ofReal(double v) {
    Value value;
    value.kind = Kind::Real;
    value.real = v;
    return value;
  }
  static Value ofText(std::string v) {
    Value value;
    value.text = std::move(v);
    return value;
  }
  // A scalar as a file writes it: an integer, else a number, else text.
  static Value fromScalar(const std::string &scalar);

  bool isNumber() const { return kind != Kind::Text; }
  // The value as Python's str() writes it.
  std::string str() const;
  bool operator==(const Value &other) const;
};

} // namespace vovidi::sim
