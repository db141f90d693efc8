// Walking a parsed YAML file with each node's place in it: its line and
// the path of keys from the top, so that every refusal names both
// ("bench.yaml:24: devices/psu/properties/voltage: unknown key 'getterr'").
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/description_error.h"
#include "sim/value.h"

namespace vovidi::sim {

// A node with where it is.
struct Place {
  const std::string &source; // the file, as messages name it
  YAML::Node node;
  std::string key; // the path of keys from the top, "devices/dmm/eom"
};

// A mapping's entries in the file's order.
using Entries = std::vector<std::pair<std::string, Place>>;

// Throws DescriptionError: the file, the node's line, its path, the reason.
[[noreturn]] void fail(const Place &at, const std::string &why);

// The node under `at` at `key` (a name, or a list's index).
Place child(const Place &at, const YAML::Node &node, const std::string &key);

void expectMap(const Place &at);
void expectList(const Place &at);

// The mapping's entries, each key checked against those the level takes
// (any, when `allowed` is empty) and against being given twice.
Entries entries(const Place &at, std::initializer_list<const char *> allowed);
// The entry at `key`; null when there is none.
const Place *find(const Entries &map, const char *key);
// The entry at `key`; refused, at the mapping, when there is none.
const Place &require(const Place &at, const Entries &map, const char *key);

// A scalar's text; empty for a null node.
std::string scalar(const Place &at);
double number(const Place &at);
double milliseconds(const Place &at); // from 0 to an hour
bool flag(const Place &at);
// A scalar as the file means it: quoted is text, plain is read as YAML
// reads it (an integer, a number, else text).
Value valueOf(const Place &at);

} // namespace vovidi::sim
