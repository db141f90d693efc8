#pragma once

#include <string>

namespace vovidi::cli {

// The shortest text that reads back as the same double, with "." whatever
// the locale: 1.23593265 for the reply +1.23593265E+00, not the 17 digits
// that only show the binary's rounding.
std::string shortestText(double value);

// Six significant digits: a mean, which has no digits of its own to keep,
// or a reading watched go by, short enough for a legend.
std::string sixDigits(double value);

} // namespace vovidi::cli
