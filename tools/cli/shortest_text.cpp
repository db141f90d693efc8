/*
 * Formats doubles through std::to_chars, which writes no terminating null, so end.ptr sets each
 * string's length.
 */
#include "tools/cli/shortest_text.h"

#include <charconv>

namespace vovidi::cli {

std::string shortestText(double value) {
  char text[32];
  // The longest result, such as -2.2250738585072014e-308, takes 24 characters.
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value);
  return std::string(text, end.ptr);
}

std::string sixDigits(double value) {
  char text[32];
  const std::to_chars_result end = std::to_chars(
      text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, end.ptr);
}

} // namespace vovidi::cli
