/*
 * Parses Python-style format strings into literal pieces and fields, then uses the result in both
 * directions: to write text from values and to take values out of text. parseTemplate cuts the
 * text at its braces and hands what stands in each field to parseFormat. formatTemplate walks
 * pieces and fields side by side, and each value passes through formatOne, numberBody and pad in
 * turn. matchTemplate goes the other way, with matchFrom trying lengths for each field and
 * backtracking when the rest does not fit. No state is kept between calls; both directions rely on
 * pieces having one more element than fields.
 */
#include "sim/format_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/c_locale_numbers.h"
#include "sim/random_field.h"

namespace vovidi::sim {

namespace {

// The type letters parseFormat accepts; any other character left at the type's place is reported
// as unknown.
constexpr char kTypes[] = "dfFeEgGs%";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII only and independent of the locale; other bytes pass through unchanged, so they must match
// exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool isAlign(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// A field without a type counts as not numeric here: matching takes it as text, while formatOne
// still writes a number through it when the value is one.
bool numericType(char type) { return type != 's' && type != 0; }

// Reads digits as a count no larger than a reply can be.
bool readCount(const std::string &fieldText, std::size_t &i, int &out) {
  const std::size_t start = i;
  long value = 0;
  while (i < fieldText.size() && isDigit(fieldText[i])) {
    value = value * 10 + (fieldText[i] - '0');
    // 1000 passes and 1001 does not. Stopping inside the loop also keeps a long run of digits from
    // overflowing `value`.
    if (value > 1000) {
      return false;
    }
    ++i;
  }
  out = static_cast<int>(value);
  return i > start;
}

// Moves one cursor through the optional parts in their fixed order, so each step sees only what
// the earlier ones left. Returns null on success, else the reason; `f` may then be partly filled.
std::optional<std::string> parseFormat(const std::string &fieldText,
                                       FieldFormat &f) {
  const std::string field = "{:" + fieldText + "}";
  std::size_t i = 0;
  // The second character is tested first because the fill may itself be an alignment sign: in
  // ">>8" the first '>' is the fill and the second the alignment.
  if (fieldText.size() >= 2 && isAlign(fieldText[1])) {
    f.fill = fieldText[0];
    f.align = fieldText[1];
    i = 2;
  } else if (!fieldText.empty() && isAlign(fieldText[0])) {
    f.align = fieldText[0];
    i = 1;
  }
  if (i < fieldText.size() &&
      (fieldText[i] == '+' || fieldText[i] == '-' || fieldText[i] == ' ')) {
    f.sign = fieldText[i++];
  }
  if (i < fieldText.size() && fieldText[i] == '#') {
    f.alternate = true;
    ++i;
  }
  // This zero is a flag and not part of the width: "08" sets zeroPad and leaves 8 to be read as
  // the width.
  if (i < fieldText.size() && fieldText[i] == '0') {
    f.zeroPad = true;
    ++i;
  }
  // A digit is known to be there, so a false from readCount can only mean that the count is too
  // large. After the '.' below, it can also mean that no digit follows.
  if (i < fieldText.size() && isDigit(fieldText[i]) &&
      !readCount(fieldText, i, f.width)) {
    return "width too large in field " + field;
  }
  if (i < fieldText.size() && (fieldText[i] == ',' || fieldText[i] == '_')) {
    f.grouping = true;
    ++i;
  }
  if (i < fieldText.size() && fieldText[i] == '.') {
    ++i;
    if (!readCount(fieldText, i, f.precision)) {
      return "no precision after '.' (or one too large) in field " + field;
    }
  }
  if (i < fieldText.size()) {
    if (std::strchr(kTypes, fieldText[i]) == nullptr) {
      return std::string("unknown type '") + fieldText[i] + "' in field " +
             field;
    }
    f.type = fieldText[i++];
  }
  // Anything left over is out of order or surplus, such as the 5 in "{:d5}".
  if (i != fieldText.size()) {
    return "cannot read field " + field;
  }
  if (f.type == 's' && (f.sign != '-' || f.grouping || f.alternate)) {
    return "a sign, '#' or ',' is not taken by text, in field " + field;
  }
  if (f.type == 'd' && f.precision >= 0) {
    return "an integer has no precision, in field " + field;
  }
  // Zero padding becomes a fill of '0' between sign and digits, so pad needs no case for it. An
  // alignment written in the field wins: "{:<08d}" keeps its own alignment and fill.
  if (f.zeroPad && f.align == 0) {
    f.fill = '0';
    f.align = '=';
  }
  return std::nullopt;
}

// Puts a comma wherever the digits still to come are a multiple of three: "1234567" gives
// "1,234,567". Expects digits only, without sign or fraction.
std::string group(const std::string &digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[i];
    if (i + 1 < n && (n - i - 1) % 3 == 0) {
      out += ',';
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char &c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  return text;
}

// The number's digits without its sign, in the field's type.
std::string numberBody(const FieldFormat &f, double magnitude, bool integer,
                       long long integerMagnitude) {
  const int precision = f.precision < 0 ? 6 : f.precision;
  std::string body;
  switch (f.type) {
  case 'd':
    body = std::to_string(integerMagnitude);
    return f.grouping ? group(body) : body;
  case 'f':
  case 'F':
  case '%':
    // A percentage is scaled before rounding, so the precision counts digits of the percentage:
    // 0.256 with precision 1 gives "25.6", and the '%' is added at the end.
    body = fixedReal(f.type == '%' ? magnitude * 100 : magnitude, precision);
    break;
  case 'e':
  case 'E':
    body = scientificReal(magnitude, precision);
    break;
  case 'g':
  case 'G':
    // Precision 0 counts as 1, as in C's %g, since significant digits cannot be none.
    body = generalReal(magnitude, precision == 0 ? 1 : precision);
    break;
  // Without a type, an integer is written in full whatever the precision, and a real in its
  // shortest form unless a precision is given.
  default:
    if (integer) {
      body = std::to_string(integerMagnitude);
      return f.grouping ? group(body) : body;
    }
    body = f.precision < 0
               ? shortestReal(magnitude)
               : generalReal(magnitude, precision == 0 ? 1 : precision);
    break;
  }
  if (f.grouping) {
    // Only the digits before the first other character are grouped, so "1234.5" becomes "1,234.5"
    // and a body that starts with no digit stays as it is.
    const auto end = body.find_first_not_of("0123456789");
    body = group(body.substr(0, end)) +
           (end == std::string::npos ? "" : body.substr(end));
  }
  if (f.type == 'E' || f.type == 'F' || f.type == 'G') {
    body = upper(body);
  }
  return f.type == '%' ? body + "%" : body;
}

// The width counts sign and body together, and is a minimum: longer text is never cut. With width
// 8, fill '0' and '=', "-" and "1.5" give "-00001.5"; '^' puts the odd fill character on the
// right. Without an alignment, numbers go right and text left.
std::string pad(const FieldFormat &f, const std::string &sign,
                const std::string &body, bool number) {
  const std::size_t length = sign.size() + body.size();
  if (static_cast<std::size_t>(f.width) <= length) {
    return sign + body;
  }
  const std::size_t room = static_cast<std::size_t>(f.width) - length;
  const char align = f.align != 0 ? f.align : number ? '>' : '<';
  switch (align) {
  case '<':
    return sign + body + std::string(room, f.fill);
  case '^':
    return std::string(room / 2, f.fill) + sign + body +
           std::string(room - room / 2, f.fill);
  case '=':
    return sign + std::string(room, f.fill) + body;
  default:
    return std::string(room, f.fill) + sign + body;
  }
}

// Writes one value in its field, or returns null with the reason in `why`, which may be a null
// pointer. Type 's' writes even a number as text; a field with no type lets the value decide.
std::optional<std::string> formatOne(const FieldFormat &f, const Value &value,
                                     std::string *why) {
  if (!numericType(f.type) && (f.type == 's' || !value.isNumber())) {
    if (f.align == '=') {
      if (why) {
        *why = "text cannot be aligned with '='";
      }
      return std::nullopt;
    }
    std::string text = value.str();
    // For text the precision is a maximum length, counted in bytes.
    if (f.precision >= 0 &&
        text.size() > static_cast<std::size_t>(f.precision)) {
      text.resize(static_cast<std::size_t>(f.precision));
    }
    return pad(f, "", text, false);
  }
  Value number = value;
  if (!value.isNumber()) {
    // A property set by a text field, such as "{:s}", but read as a number.
    number = Value::fromScalar(value.text);
    if (!number.isNumber()) {
      if (why) {
        *why = "'" + value.text + "' is not a number";
      }
      return std::nullopt;
    }
  }
  bool integer = number.kind == Value::Kind::Integer;
  long long whole = number.integer;
  if (f.type == 'd' && !integer) {
    // A whole real such as 3.0 is taken for 'd', 2.5 is not. The bound keeps the cast below within
    // long long; infinity fails it, and NaN fails the comparison with its floor.
    if (number.real != std::floor(number.real) ||
        std::fabs(number.real) > 9e18) {
      if (why) {
        *why = number.str() + " is not an integer";
      }
      return std::nullopt;
    }
    whole = static_cast<long long>(number.real);
    integer = true;
  }
  // signbit rather than a comparison with zero, so that -0.0 keeps its minus.
  const bool negative = integer ? whole < 0 : std::signbit(number.real);
  const double magnitude = std::fabs(number.real);
  // The smallest long long has no positive counterpart and negating it would overflow, so the
  // largest stands in for it.
  const long long integerMagnitude = whole == (-9223372036854775807LL - 1)
                                         ? 9223372036854775807LL
                                         : (whole < 0 ? -whole : whole);
  std::string sign = negative        ? "-"
                     : f.sign == '+' ? "+"
                     : f.sign == ' ' ? " "
                                     : "";
  return pad(f, sign, numberBody(f, magnitude, integer, integerMagnitude),
             true);
}

// Whether `piece` stands in `text` at `at`, ignoring ASCII case; an empty piece fits anywhere.
// `at` must not be past the end of the text, or the unsigned subtraction wraps.
bool samePiece(const std::string &piece, const std::string &text,
               std::size_t at) {
  if (text.size() - at < piece.size()) {
    return false;
  }
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (lower(piece[i]) != lower(text[at + i])) {
      return false;
    }
  }
  return true;
}

// The reverse of formatOne for one field; null when the part does not read as the field's type.
// For '%' the sign is optional and the number is divided by 100, so "25.6%" and "25.6" both give
// 0.256.
std::optional<Value> readField(const FieldFormat &f, const std::string &part) {
  if (f.type == 'd') {
    const auto integer = readInteger(part);
    return integer ? std::optional<Value>(Value::ofInteger(*integer))
                   : std::nullopt;
  }
  if (numericType(f.type)) {
    std::string number = part;
    if (f.type == '%' && !number.empty() && number.back() == '%') {
      number.pop_back();
    }
    const auto real = readReal(number);
    if (!real) {
      return std::nullopt;
    }
    return Value::ofReal(f.type == '%' ? *real / 100 : *real);
  }
  return Value::ofText(part);
}

// Whether fields from `field` on match text from `at`; on success `values`
// holds the values of those fields, in order.
// `failed` remembers the (field, position) pairs already found not to, so
// that a template with many fields stays quick on a long line.
bool matchFrom(const Template &t, const std::string &text, std::size_t field,
               std::size_t at, std::vector<Value> &values,
               std::vector<bool> &failed) {
  // One slot for each field and position, including the position just past the text, hence size()
  // + 1.
  const std::size_t key = field * (text.size() + 1) + at;
  if (failed[key]) {
    return false;
  }
  // With no field left, the match holds only if the text is used up too; this is what makes a
  // match cover the whole line.
  if (field == t.fields.size()) {
    return at == text.size();
  }
  const FieldFormat &f = t.fields[field];
  const std::string &next = t.pieces[field + 1];
  const std::size_t left = text.size() - at;
  if (!numericType(f.type)) {
    // Text takes as little as lets the rest match; its value is made once
    // the rest has.
    for (std::size_t length = 1; length <= left; ++length) {
      const std::size_t end = at + length;
      if (samePiece(next, text, end) &&
          matchFrom(t, text, field + 1, end + next.size(), values, failed)) {
        // Values are added as the recursion returns, last field first. Those of the later fields
        // are already there, so this one goes in front of them. Nothing is added on a failed path,
        // so there is nothing to undo.
        values.insert(values.end() -
                          static_cast<long>(t.fields.size() - field - 1),
                      Value::ofText(text.substr(at, length)));
        return true;
      }
    }
  } else {
    // A number takes as much as it can; no number is longer than this.
    constexpr std::size_t kLongestNumber = 64;
    // Longest first, giving characters back when the rest fails: "{:d}{:d}" on "123" ends as 12
    // and 3, because the second field needs at least one digit.
    for (std::size_t length = std::min(left, kLongestNumber); length >= 1;
         --length) {
      const std::size_t end = at + length;
      if (!samePiece(next, text, end)) {
        continue;
      }
      const auto value = readField(f, text.substr(at, length));
      if (value &&
          matchFrom(t, text, field + 1, end + next.size(), values, failed)) {
        values.insert(values.end() -
                          static_cast<long>(t.fields.size() - field - 1),
                      *value);
        return true;
      }
    }
  }
  // Reached once no length has worked. The outcome depends only on field and position, so it holds
  // for any other path that arrives here.
  failed[key] = true;
  return false;
}

} // namespace

std::optional<std::string> parseTemplate(const std::string &text,
                                         Template &out) {
  out = Template{};
  // The piece before the first field exists even when empty; each field then adds the piece after
  // it, which keeps pieces one longer than fields.
  out.pieces.emplace_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubled braces are tested before single ones, or "{{" would open a field. A brace that
    // closes a field is skipped with it, so in "{:d}}}" the last two stand for a literal '}'.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out.pieces.back() += c;
      ++i;
      continue;
    }
    if (c == '}') {
      return std::string("a '}' that closes no field");
    }
    if (c != '{') {
      out.pieces.back() += c;
      continue;
    }
    const auto close = text.find('}', i);
    if (close == std::string::npos) {
      return std::string("a '{' that no '}' closes");
    }
    std::string inside = text.substr(i + 1, close - i - 1);
    FieldFormat f;
    if (inside.rfind(kRandomField, 0) == 0) {
      RandomRange range;
      if (auto why = parseRandom(inside, range)) {
        return why;
      }
      f.random = range;
    }
    // For a random field this looks at what is left in `inside` after parseRandom, which must be
    // empty or a format after ':'.
    if (!inside.empty() && inside[0] != ':') {
      return "a field with a name or number is not taken: {" + inside + "}";
    }
    if (auto why = parseFormat(inside.empty() ? "" : inside.substr(1), f)) {
      return why;
    }
    out.fields.push_back(f);
    out.pieces.emplace_back();
    i = close;
  }
  return std::nullopt;
}

std::size_t valueFields(const Template &t) {
  return static_cast<std::size_t>(
      std::count_if(t.fields.begin(), t.fields.end(),
                    [](const FieldFormat &f) { return !f.random; }));
}

std::optional<std::string> formatTemplate(const Template &t,
                                          const std::vector<Value> &values,
                                          std::string *why,
                                          const RandomSource &random) {
  std::string out = t.pieces[0];
  // Counts the values used apart from the field index, since random fields take none. Values
  // beyond the last value field are ignored.
  std::size_t given = 0;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const FieldFormat &f = t.fields[i];
    if (f.random && !random) {
      // The number in the message counts from 1 and includes random fields.
      if (why) {
        *why = "no random numbers for field " + std::to_string(i + 1);
      }
      return std::nullopt;
    }
    if (!f.random && given >= values.size()) {
      if (why) {
        *why = "no value for field " + std::to_string(i + 1);
      }
      return std::nullopt;
    }
    const Value value = f.random ? Value::ofReal(randomIn(*f.random, random()))
                                 : values[given++];
    const auto text = formatOne(f, value, why);
    if (!text) {
      return std::nullopt;
    }
    out += *text + t.pieces[i + 1];
  }
  return out;
}

std::optional<std::vector<Value>> matchTemplate(const Template &t,
                                                const std::string &text) {
  // matchFrom checks only the piece after each field, so the first piece is checked here. This
  // also ensures that the starting position lies within the text.
  if (!samePiece(t.pieces[0], text, 0)) {
    return std::nullopt;
  }
  std::vector<Value> values;
  // One row more than there are fields, because matchFrom looks up its key before it tests whether
  // the fields have run out.
  std::vector<bool> failed((t.fields.size() + 1) * (text.size() + 1), false);
  if (!matchFrom(t, text, 0, t.pieces[0].size(), values, failed)) {
    return std::nullopt;
  }
  return values;
}

} // namespace vovidi::sim
