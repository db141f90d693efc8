/*
 * Formats a double through std::to_chars, which ignores the locale.
 */
#include "tools/cli/number_text.h"

#include <charconv>

std::string shortestText(double value) {
  char text[32];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value);
  // to_chars writes no NUL, so end.ptr gives the length.
  return std::string(text, end.ptr);
}
