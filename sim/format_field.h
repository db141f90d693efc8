// Python's replacement fields, as device files write them ("{:.2f}",
// "{:+.8E}", "{:d}", "{:s}", "{:}"): one text is a pattern that a command is
// matched against, taking a value at each field, and a template that a
// reply is written from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/random_field.h"
#include "sim/value.h"

namespace vovidi::sim {

// One field's format: [[fill]align][sign][#][0][width][,][.precision][type].
struct FieldFormat {
  std::optional<RandomRange> random; // none: the field writes a value
  char fill = ' ';
  char align = 0; // '<', '>', '^', '=' or none
  char sign = '-';
  bool alternate = false;
  bool zeroPad = false;
  int width = 0;
  bool grouping = false;
  int precision = -1;
  char type = 0; // d f F e E g G s % or none
};

// A text cut into literal pieces and fields; fields[i] follows pieces[i],
// and pieces has one more element than fields.
struct Template {
  std::vector<std::string> pieces;
  std::vector<FieldFormat> fields;
};

// The fields that write a value given to them, not a random number.
std::size_t valueFields(const Template &t);

// Null on success, else why the text is no template ("unknown type 'q' in
// field {:q}"). Only fields without a name or number are taken, and
// {RANDOM(min, max, digits)} with or without a format after ':'; "{{" and
// "}}" stand for the braces themselves.
std::optional<std::string> parseTemplate(const std::string &text,
                                         Template &out);

// Where random fields take their numbers: each call one from 0 to below 1.
using RandomSource = std::function<double()>;

// The text written from the template, one value per value field, a number
// from `random` for each random field. Null when a value cannot take its
// field's type (text for {:d}), or a random field has no source, with the
// reason in `why`.
std::optional<std::string> formatTemplate(const Template &t,
                                          const std::vector<Value> &values,
                                          std::string *why = nullptr,
                                          const RandomSource &random = {});

// Matches the whole of `text` against the template, the literal pieces
// without regard to case. A field takes what its type reads: d an integer,
// f e g % a number, s or none any text that is not empty (as little as
// lets the rest match).
std::optional<std::vector<Value>> matchTemplate(const Template &t,
                                                const std::string &text);

} // namespace vovidi::sim
