/*
 * Reads nodes of a parsed YAML file into names, numbers, flags and values, and refuses what does
 * not fit with an exception that says where. A Place carries the node and its path; entries()
 * checks a mapping's keys and makes the child Places, which find() and require() look up and the
 * scalar readers turn into values. Every refusal here goes through fail(), which puts the message
 * together.
 */
#include "sim/located_yaml.h"

#include <algorithm>

#include "sim/c_locale_numbers.h"

namespace vovidi::sim {

namespace {

const char *kindName(const YAML::Node &node) {
  switch (node.Type()) {
  case YAML::NodeType::Map:
    return "a mapping";
  case YAML::NodeType::Sequence:
    return "a list";
  case YAML::NodeType::Scalar:
    return "a value";
  default:
    return "nothing";
  }
}

} // namespace

void fail(const Place &at, const std::string &why) {
  // yaml-cpp counts lines from 0, so 23 is written as ":24"; a node without a position has -1, and
  // the line is left out.
  const int line = at.node.Mark().line;
  throw DescriptionError(at.source +
                         (line >= 0 ? ":" + std::to_string(line + 1) : "") +
                         ": " + (at.key.empty() ? "" : at.key + ": ") + why);
}

// The new Place refers to the same source string as `at`, which must outlive them both.
Place child(const Place &at, const YAML::Node &node, const std::string &key) {
  return Place{at.source, node, at.key.empty() ? key : at.key + "/" + key};
}

void expectMap(const Place &at) {
  if (!at.node.IsMap()) {
    fail(at, std::string("expected a mapping, found ") + kindName(at.node));
  }
}

void expectList(const Place &at) {
  if (!at.node.IsSequence()) {
    fail(at, std::string("expected a list, found ") + kindName(at.node));
  }
}

std::string scalar(const Place &at) {
  if (at.node.IsNull()) {
    return "";
  }
  if (!at.node.IsScalar()) {
    fail(at, std::string("expected a value, found ") + kindName(at.node));
  }
  return at.node.Scalar();
}

Entries entries(const Place &at, std::initializer_list<const char *> allowed) {
  expectMap(at);
  Entries out;
  for (const auto &entry : at.node) {
    const Place keyPlace = child(at, entry.first, "");
    if (!entry.first.IsScalar()) {
      fail(keyPlace, "a key must be a plain name");
    }
    const std::string key = entry.first.Scalar();
    const bool known =
        allowed.size() == 0 ||
        std::any_of(allowed.begin(), allowed.end(),
                    [&](const char *name) { return key == name; });
    if (!known) {
      // Placed at the key's own node, for its line, but with the path of the mapping that holds
      // it.
      fail(Place{at.source, entry.first, at.key}, "unknown key '" + key + "'");
    }
    for (const auto &seen : out) {
      if (seen.first == key) {
        fail(Place{at.source, entry.first, at.key},
             "key '" + key + "' given twice");
      }
    }
    out.emplace_back(key, child(at, entry.second, key));
  }
  return out;
}

const Place *find(const Entries &map, const char *key) {
  for (const auto &entry : map) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

// The reference points into `map`, so it is good only as long as those entries are.
const Place &require(const Place &at, const Entries &map, const char *key) {
  if (const Place *found = find(map, key)) {
    return *found;
  }
  fail(at, std::string("missing key '") + key + "'");
}

double number(const Place &at) {
  const auto value = readReal(scalar(at));
  if (!value) {
    fail(at, "expected a number, found '" + scalar(at) + "'");
  }
  return *value;
}

double milliseconds(const Place &at) {
  const double ms = number(at);
  if (ms < 0 || ms > 3600e3) {
    fail(at, "expected milliseconds from 0 to 3600000");
  }
  return ms;
}

bool flag(const Place &at) {
  bool value = false;
  // A null node is not a scalar, so a key left without a value is refused, not read as false.
  if (!at.node.IsScalar() || !YAML::convert<bool>::decode(at.node, value)) {
    fail(at, "expected true or false");
  }
  return value;
}

Value valueOf(const Place &at) {
  const std::string text = scalar(at);
  // yaml-cpp tags a quoted scalar "!", so "5" in quotes stays text where a plain 5 becomes a
  // number.
  if (at.node.Tag() == "!") {
    return Value::ofText(text);
  }
  return Value::fromScalar(text);
}

} // namespace vovidi::sim
