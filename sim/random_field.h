// pyvisa-sim's random fields in a reply, {RANDOM(min, max, digits)} with an
// optional format after them ("{RANDOM(0, 10.5, 1):.2f}").
#pragma once

#include <optional>
#include <string>

#include "sim/format_field.h"

namespace vovidi::sim {

inline constexpr char kRandomField[] = "RANDOM(";

// "RANDOM(min, max, digits)" at the start of a field's `inside` (what is
// between its braces) into the field's range; what follows it is left in
// `inside`, for its format. Null on success, else why it cannot be read.
std::optional<std::string> parseRandom(std::string &inside, FieldFormat &f);

// The number a random field writes for `unit`, from 0 to below 1: uniform
// from min to max, rounded to the digits, never outside min and max.
double randomIn(const RandomRange &range, double unit);

} // namespace vovidi::sim
