// Replacement fields as Python writes them, and as a command is read by
// them.
#include <gtest/gtest.h>

#include "sim/format_field.h"

namespace vovidi::sim {
namespace {

// Parses text that must be valid. It cannot use ASSERT, which returns without a value, so a failed
// parse is recorded and the test goes on with whatever the template then holds.
Template parsed(const std::string &text) {
  Template t;
  const auto why = parseTemplate(text, t);
  // The parser returns the reason for a failure and nothing on success, hence the check for false.
  EXPECT_FALSE(why) << text << ": " << why.value_or("");
  return t;
}

struct Written {
  const char *field;
  Value value;
  const char *text; // what Python's format() gives
};

TEST(FormatField, WritesAsPythonDoes) {
  // Several cases turn on one detail. The double nearest -0.005 lies just beyond it, so two
  // decimals give -0.01, while 1234567.25 is an exact tie and goes to the even digit, .2. Zero
  // padding goes between the sign and the digits, and the sign counts in the width: -42 in five
  // places is -0042. Centring 42 in seven places leaves five fill characters, two before and three
  // after. A whole real such as 3 is taken by {:d}, and text that reads as a number by {:f}.
  const Written cases[] = {
      {"{:.2f}", Value::ofReal(100), "100.00"},
      {"{:.2f}", Value::ofReal(-0.005), "-0.01"},
      {"{:.2f}", Value::ofInteger(7), "7.00"},
      {"{:+.8E}", Value::ofReal(1.234), "+1.23400000E+00"},
      {"{:+.8E}", Value::ofReal(-0.00012), "-1.20000000E-04"},
      {"{:e}", Value::ofReal(12345.678), "1.234568e+04"},
      {"{:d}", Value::ofInteger(-42), "-42"},
      {"{:d}", Value::ofReal(3), "3"},
      {"{:05d}", Value::ofInteger(-42), "-0042"},
      {"{:>6d}", Value::ofInteger(42), "    42"},
      {"{:<6d}", Value::ofInteger(42), "42    "},
      {"{:*^7d}", Value::ofInteger(42), "**42***"},
      {"{:,d}", Value::ofInteger(1234567), "1,234,567"},
      {"{:,.1f}", Value::ofReal(1234567.25), "1,234,567.2"},
      {"{:g}", Value::ofReal(0.0001), "0.0001"},
      {"{:g}", Value::ofReal(1e-5), "1e-05"},
      {"{:g}", Value::ofReal(100), "100"},
      {"{:.3G}", Value::ofReal(123456), "1.23E+05"},
      {"{:.1%}", Value::ofReal(0.256), "25.6%"},
      {"{:s}", Value::ofText("ON"), "ON"},
      {"{:>4s}", Value::ofText("ON"), "  ON"},
      {"{:.2s}", Value::ofText("ONCE"), "ON"},
      {"{:}", Value::ofReal(100), "100.0"},
      {"{:}", Value::ofReal(0.1), "0.1"},
      {"{:}", Value::ofReal(1e16), "1e+16"},
      {"{:}", Value::ofInteger(5), "5"},
      {"{:}", Value::ofText("text"), "text"},
      {"{}", Value::ofReal(2.5), "2.5"},
      {"{:f}", Value::ofText("2.5"), "2.500000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    const auto text = formatTemplate(parsed(c.field), {c.value});
    // No text is a failure, not an empty string, so the test must stop before the result is
    // dereferenced.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(FormatField, WritesTheTextAroundItsFieldsAndBraces) {
  // Doubled braces stand for single ones and use up no value; the two real fields take the values
  // in order. 1.25 is an exact tie at one decimal and goes to the even 1.2.
  const auto text = formatTemplate(parsed("{{V}} {:.1f} V, {:d} ch"),
                                   {Value::ofReal(1.25), Value::ofInteger(2)});
  EXPECT_EQ(text.value_or("none"), "{V} 1.2 V, 2 ch");
}

// A value that does not fit gives no text at all, with the reason put in the last argument, so a
// caller never sends a half-written reply.
TEST(FormatField, GivesNoTextForAValueItsTypeCannotTake) {
  std::string why;
  // A real fits {:d} only when it has no fraction: 3 is written in the table above, but 1.5 is
  // refused instead of being cut to 1.
  EXPECT_FALSE(formatTemplate(parsed("{:d}"), {Value::ofReal(1.5)}, &why));
  EXPECT_NE(why.find("not an integer"), std::string::npos) << why;
  EXPECT_FALSE(formatTemplate(parsed("{:.2f}"), {Value::ofText("ON")}, &why));
  EXPECT_NE(why.find("'ON' is not a number"), std::string::npos) << why;
}

TEST(FormatField, RefusesAnImpossibleField) {
  // Each bad field is paired with a part of its reason. RANDOM is matched in capitals only, so
  // {random(0, 1, 2)} is refused as a named field. A bad format after the closing parenthesis gets
  // the same reason as in a plain field.
  const std::pair<const char *, const char *> cases[] = {
      {"{:q}", "unknown type 'q'"},
      {"{:.f}", "no precision after '.'"},
      {"{:.2x}", "unknown type 'x'"},
      {"{:+s}", "not taken by text"},
      {"{:.2d}", "an integer has no precision"},
      {"{:.2f", "no '}' closes"},
      {"V}", "closes no field"},
      {"{0:.2f}", "a field with a name or number"},
      {"{volts}", "a field with a name or number"},
      {"{:99999d}", "width too large"},
      {"{:.2f.}", "cannot read field"},
      {"{RANDOM(0, 1)}", "expected RANDOM(min, max, digits)"},
      {"{RANDOM(0, one, 2)}", "expected RANDOM(min, max, digits)"},
      {"{RANDOM(2, 1, 0)}", "expected min no larger than max"},
      {"{RANDOM(0, 1, -1)}", "0 to 15 digits"},
      {"{RANDOM(0, 1, 2:.2f}", "no ')' closes RANDOM("},
      {"{RANDOM(0, 1, 2):.2q}", "unknown type 'q'"},
      {"{RANDOM(0, 1, 2)x}", "a field with a name or number"},
      {"{random(0, 1, 2)}", "a field with a name or number"},
  };
  for (const auto &[text, reason] : cases) {
    SCOPED_TRACE(text);
    Template t;
    const auto why = parseTemplate(text, t);
    ASSERT_TRUE(why);
    // Only a part of the reason is required, so the rest of its wording may change without
    // touching this table.
    EXPECT_NE(why->find(reason), std::string::npos) << *why;
  }
}

TEST(FormatField, WritesARandomNumberRoundedToItsDigitsInItsFormat) {
  // The value is min + unit * (max - min), rounded to the digits and then written in the field's
  // format. With -1 to 1 and a unit of 0.1 that is -0.8, written -0.800 by {:+.3f}. Where rounding
  // would leave the range the value stays inside it: 0.04 to one digit would be 0.0, below the
  // minimum, so 0.04 is kept.
  const struct {
    const char *text;
    double unit; // what the source gives, from 0 to below 1
    const char *written;
  } cases[] = {
      {"{RANDOM(0, 10.5, 1):.2f}", 0.0, "0.00"},
      {"{RANDOM(0, 10.5, 1):.2f}", 0.25, "2.60"}, // 2.625, to one digit
      {"{RANDOM(0, 10.5, 1):.2f}", 0.9999, "10.50"},
      {"{RANDOM(-1, 1, 3):+.3f}", 0.1, "-0.800"},
      {"{RANDOM(1,3,0)}", 0.5, "2.0"},
      {"{RANDOM(1, 3, 0):d}", 0.5, "2"},
      {"{RANDOM(0.04, 0.06, 1)}", 0.0, "0.04"}, // rounding kept within
      {"V={:.1f} N={RANDOM(0, 1, 2):.2f}", 0.5, "V=1.5 N=0.50"},
      // A tie goes to the even neighbour on either side of zero.
      {"{RANDOM(0, 1, 0):.0f}", 0.5, "0"},
      {"{RANDOM(-1, 0, 0):.0f}", 0.5, "0"},
      {"{RANDOM(1, 2, 0):.0f}", 0.5, "2"},
      {"{RANDOM(2, 3, 0):.0f}", 0.5, "2"},
      {"{RANDOM(-3, -2, 0):.0f}", 0.5, "-2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const Template t = parsed(c.text);
    // A RANDOM field takes nothing from the caller. Each template here has exactly one, so the
    // fields that want a value are one fewer than all fields.
    EXPECT_EQ(valueFields(t), t.fields.size() - 1);
    const double unit = c.unit;
    // The same single value goes to each case. Most templates have no field for it, so a spare
    // value must do no harm; only the "V=" case writes it, as 1.5.
    EXPECT_EQ(formatTemplate(t, {Value::ofReal(1.5)}, nullptr,
                             [unit] { return unit; })
                  .value_or("<none>"),
              c.written);
  }
  std::string why;
  // Without a source of numbers a RANDOM field cannot be written. The result is no text and a
  // reason, not some default number.
  EXPECT_FALSE(formatTemplate(parsed("{RANDOM(0, 1, 2)}"), {}, &why));
  EXPECT_NE(why.find("no random numbers"), std::string::npos) << why;
}

struct Read {
  const char *pattern;
  const char *command;
  std::vector<Value> values; // none: no match
  // Kept apart from the values because a pattern without fields, such as *IDN?, matches and still
  // yields an empty list.
  bool matches;
};

TEST(FormatField, ReadsACommandByItsFields) {
  // Plain text matches in any case, and the whole command must be used up, so "*IDN? " with its
  // trailing space fails. A field's precision does not bind the reader: {:.2f} takes 250 and
  // 2.5e3. A text field needs at least one character but may hold spaces, so in "SET A B TO 5" the
  // first field becomes "A B". The comma in "12,345" divides two fields there and does not group
  // digits.
  const Read cases[] = {
      {"FREQ {:.2f}", "FREQ 250", {Value::ofReal(250)}, true},
      {"FREQ {:.2f}", "freq 2.5e3", {Value::ofReal(2500)}, true},
      {"FREQ {:.2f}", "FREQ -.5", {Value::ofReal(-0.5)}, true},
      {"FREQ {:.2f}", "FREQ high", {}, false},
      {"FREQ {:.2f}", "FREQ 1.5 V", {}, false},
      {"OUTP {:d}", "OUTP 1", {Value::ofInteger(1)}, true},
      {"OUTP {:d}", "OUTP +12", {Value::ofInteger(12)}, true},
      {"OUTP {:d}", "OUTP 1.5", {}, false},
      {"AMPL {:+.8E}", "AMPL +1.5E-01", {Value::ofReal(0.15)}, true},
      {"NAME {:s}", "NAME probe 3", {Value::ofText("probe 3")}, true},
      {"NAME {:s}", "NAME ", {}, false},
      {"SET {} TO {:d}",
       "SET A B TO 5",
       {Value::ofText("A B"), Value::ofInteger(5)},
       true},
      {"{:d},{:d}",
       "12,345",
       {Value::ofInteger(12), Value::ofInteger(345)},
       true},
      {"RANGE {:g}V", "RANGE 10V", {Value::ofReal(10)}, true},
      {"*IDN?", "*idn?", {}, true},
      {"*IDN?", "*IDN? ", {}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " <- " + c.command);
    const auto values = matchTemplate(parsed(c.pattern), c.command);
    // Checks both directions, a match where none is due and the reverse, before the values are
    // compared.
    ASSERT_EQ(values.has_value(), c.matches);
    if (values) {
      EXPECT_EQ(*values, c.values);
    }
  }
}

// Writing and reading must agree on one template, or a value that is set could not be read back
// from its own text.
TEST(FormatField, WhatOneFieldWritesItReadsBack) {
  for (const char *field :
       {"{:.2f}", "{:+.8E}", "{:d}", "{:s}", "{:}", "{:g}"}) {
    SCOPED_TRACE(field);
    const Template t = parsed(std::string("VAL ") + field);
    // Each field gets a value its type can take. 12.5 is exact in binary and short enough to lose
    // nothing under the formats used, so a difference can only come from the writing or the
    // reading.
    const Value value = std::string(field) == "{:s}"   ? Value::ofText("12.5")
                        : std::string(field) == "{:d}" ? Value::ofInteger(-7)
                                                       : Value::ofReal(12.5);
    const auto text = formatTemplate(t, {value});
    ASSERT_TRUE(text);
    const auto back = matchTemplate(t, *text);
    ASSERT_TRUE(back) << *text;
    // Both values are compared by their text, so this checks the value as written and not whether
    // it came back as the same kind.
    EXPECT_EQ(back->at(0).str(), value.str()) << *text;
  }
}

TEST(FormatField, StaysQuickOnALongLineWithManyFields) {
  // Each field could end at each byte, which tried blindly is 1000^12
  // ways; remembered failures make it fields * bytes^2.
  const Template t = parsed("{}{}{}{}{}{}{}{}{}{}{}{}X");
  EXPECT_FALSE(matchTemplate(t, std::string(1000, 'a')));
}

} // namespace
} // namespace vovidi::sim
