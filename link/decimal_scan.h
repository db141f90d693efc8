// Reading a number from the start of a text, as "%lf" does, but with "." as
// the decimal point whatever locale the host process has set.
#pragma once

namespace vovidi {

// Skips leading white space and converts the longest leading run that forms
// a decimal number (optional sign, digits with an optional point, optional
// exponent), or an infinity or NaN. Yields 1 with number set; 0 when the text
// does not start with a number; -1 when it is empty or only white space.
// Out of range, a number becomes +-infinity or +-0, as strtod gives it.
int scanDecimal(const char *text, double &number);

} // namespace vovidi
