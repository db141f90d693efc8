// pyvisa-sim's random fields in a reply, {RANDOM(min, max, digits)} with an
// optional format after them ("{RANDOM(0, 10.5, 1):.2f}").
#pragma once

#include <optional>
#include <string>

namespace vovidi::sim {

inline constexpr char kRandomField[] = "RANDOM(";

// A field that writes a random number of its own, as pyvisa-sim's
// {RANDOM(min, max, digits)} does: uniform from min to max, rounded to
// `digits` decimal places (and kept within min and max).
struct RandomRange {
  double min = 0;
  double max = 0;
  int digits = 0;
};

// "RANDOM(min, max, digits)" at the start of a field's `inside` (what is
// between its braces) into the range; what follows it is left in `inside`,
// for the field's format. Null on success, else why it cannot be read.
std::optional<std::string> parseRandom(std::string &inside, RandomRange &range);

// The number a random field writes for `unit`, from 0 to below 1: uniform
// from min to max, rounded to the digits (a tie to the even neighbour),
// never outside min and max.
double randomIn(const RandomRange &range, double unit);

} // namespace vovidi::sim
