// Numbers to text and back in the C locale's form whatever the process's
// locale (a host on a German system writes decimal commas).
#pragma once

#include <optional>
#include <string>

namespace vovidi::sim {

// The whole text as a decimal integer, with an optional sign.
std::optional<long long> readInteger(const std::string &text);
// The whole text as a finite number: sign, digits, point, exponent.
std::optional<double> readReal(const std::string &text);

// The number as Python's repr() writes a float: the fewest digits that read
// back the same, fixed from 1e-4 to below 1e16, else with an exponent.
std::string shortestReal(double value);
// As printf's %.*f, %.*e, %.*g with the C locale.
std::string fixedReal(double value, int precision);
std::string scientificReal(double value, int precision);
std::string generalReal(double value, int precision);

} // namespace vovidi::sim
