// Replies that differ only in one number, as a reading's do: the template
// of a device file that writes each of them from its number. Every
// template found is checked with the engine's own writer, so that the file
// answers each reply byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vovidi::learn {

// Text a template writes as it is: its braces doubled.
std::string literalTemplate(std::string_view text);

struct NumberPattern {
  std::string templateText;   // "{:+.8E}", "V={:.3f} V"
  std::vector<double> values; // one for each reply, in order
};

// The one template, with one number field, that writes every reply from its
// value; nullopt where the replies are not one number in one form with the
// same text around it.
std::optional<NumberPattern>
numberPattern(const std::vector<std::string> &replies);

// What the template writes for the value; nullopt where it cannot.
std::optional<std::string> writtenBy(const std::string &templateText,
                                     double value);

} // namespace vovidi::learn
