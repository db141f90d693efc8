#include "tools/sim/reply_pattern.h"

#include <algorithm>

#include "sim/c_locale_numbers.h"
#include "sim/format_field.h"

namespace vovidi::learn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberChar(char c) {
  return isDigit(c) || c == '.' || c == '+' || c == '-';
}
bool isExponentMark(char c) { return c == 'e' || c == 'E'; }

// The longest text every reply begins with, given back to before any
// number it ends inside: the numbers that differ begin where it ends.
std::string commonPrefix(const std::vector<std::string> &replies) {
  std::string prefix = replies.front();
  for (const std::string &reply : replies) {
    const auto differ =
        std::mismatch(prefix.begin(), prefix.end(), reply.begin(), reply.end());
    prefix.erase(differ.first, prefix.end());
  }
  while (!prefix.empty() &&
         (isNumberChar(prefix.back()) ||
          (isExponentMark(prefix.back()) && prefix.size() >= 2 &&
           (isDigit(prefix[prefix.size() - 2]) ||
            prefix[prefix.size() - 2] == '.')))) {
    prefix.pop_back();
  }
  return prefix;
}

// Likewise the text they all end with, after `skip` bytes of each.
std::string commonSuffix(const std::vector<std::string> &replies,
                         std::size_t skip) {
  std::string suffix = replies.front().substr(skip);
  for (const std::string &reply : replies) {
    const std::string rest = reply.substr(skip);
    const auto differ = std::mismatch(suffix.rbegin(), suffix.rend(),
                                      rest.rbegin(), rest.rend());
    suffix.erase(suffix.begin(), differ.first.base());
  }
  while (!suffix.empty() && (isNumberChar(suffix.front()) ||
                             (isExponentMark(suffix.front()) &&
                              suffix.size() >= 2 && isNumberChar(suffix[1])))) {
    suffix.erase(0, 1);
  }
  return suffix;
}

// The fields that might write the number as it stands: its sign, its
// digits after the point, its exponent's letter, its zeros in front.
std::vector<std::string> fieldsFor(const std::string &number) {
  const std::string sign = number[0] == '+' ? "+" : "";
  const std::size_t exponent = number.find_first_of("eE");
  const std::string mantissa = number.substr(0, exponent);
  const std::size_t point = mantissa.find('.');
  const std::string precision =
      point == std::string::npos
          ? ".0"
          : "." + std::to_string(mantissa.size() - point - 1);
  std::string type;
  if (exponent != std::string::npos) {
    type = number[exponent];
  } else if (point != std::string::npos) {
    type = "f";
  }
  std::vector<std::string> fields;
  if (type.empty()) {
    fields.push_back("{:" + sign + "d}");
    fields.push_back("{:" + sign + "0" + std::to_string(number.size()) + "d}");
  } else {
    fields.push_back("{:" + sign + precision + type + "}");
    fields.push_back("{:" + sign + "0" + std::to_string(number.size()) +
                     precision + type + "}");
  }
  fields.push_back("{:" + sign + "g}");
  return fields;
}

} // namespace

std::string literalTemplate(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '{' || c == '}') {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> writtenBy(const std::string &templateText,
                                     double value) {
  sim::Template parsed;
  if (sim::parseTemplate(templateText, parsed)) {
    return std::nullopt;
  }
  return sim::formatTemplate(parsed, {sim::Value::ofReal(value)});
}

namespace {

// The pattern whose number begins after `prefix` in every reply.
std::optional<NumberPattern>
patternAfter(const std::string &prefix,
             const std::vector<std::string> &replies) {
  const std::string suffix = commonSuffix(replies, prefix.size());
  NumberPattern pattern;
  std::vector<std::string> fields;
  for (const std::string &reply : replies) {
    const std::string number = reply.substr(
        prefix.size(), reply.size() - prefix.size() - suffix.size());
    const std::optional<double> value =
        number.empty() ? std::nullopt : sim::readReal(number);
    if (!value) {
      return std::nullopt;
    }
    pattern.values.push_back(*value);
    for (const std::string &field : fieldsFor(number)) {
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
        fields.push_back(field);
      }
    }
  }
  for (const std::string &field : fields) {
    pattern.templateText =
        literalTemplate(prefix) + field + literalTemplate(suffix);
    bool writesAll = true;
    for (std::size_t i = 0; i < replies.size() && writesAll; ++i) {
      writesAll = writtenBy(pattern.templateText, pattern.values[i]) ==
                  std::optional<std::string>(replies[i]);
    }
    if (writesAll) {
      return pattern;
    }
  }
  return std::nullopt;
}

} // namespace

// Where the replies differ, the number begins where their common start
// ends; replies that are all alike ("CH1: 5.000 V") have it at one of the
// numbers of their text, tried from the last, where a value stands after
// its labels.
std::optional<NumberPattern>
numberPattern(const std::vector<std::string> &replies) {
  if (replies.empty()) {
    return std::nullopt;
  }
  const std::string prefix = commonPrefix(replies);
  if (std::optional<NumberPattern> pattern = patternAfter(prefix, replies)) {
    return pattern;
  }
  const std::string &first = replies.front();
  for (std::size_t at = prefix.size(); at-- > 0;) {
    const bool startsNumber =
        isNumberChar(first[at]) && (at == 0 || !isNumberChar(first[at - 1]));
    if (startsNumber) {
      if (std::optional<NumberPattern> pattern =
              patternAfter(first.substr(0, at), replies)) {
        return pattern;
      }
    }
  }
  return std::nullopt;
}

} // namespace vovidi::learn
