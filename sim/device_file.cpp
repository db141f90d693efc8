#include "sim/device_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>

#include <yaml-cpp/yaml.h>

#include "sim/number_text.h"
#include "sim/scpi.h"

namespace vovidi::sim {

namespace {

// The extension key, which pyvisa-sim passes over, at every level that
// takes one.
constexpr char kExtension[] = "vovidi";
// pyvisa-sim's names for a file's format version and a property's limits:
// every device file users already have holds them as they stand.
constexpr char kFormatVersionKey[] = "spec";
constexpr char kLimitsKey[] = "specs";

// A node with where it is, for messages.
struct Place {
  const std::string &source;
  YAML::Node node;
  std::string key; // the path of keys from the top, "devices/dmm/eom"
};

[[noreturn]] void fail(const Place &at, const std::string &why) {
  const int line = at.node.Mark().line;
  throw DescriptionError(at.source +
                         (line >= 0 ? ":" + std::to_string(line + 1) : "") +
                         ": " + (at.key.empty() ? "" : at.key + ": ") + why);
}

Place child(const Place &at, const YAML::Node &node, const std::string &key) {
  return Place{at.source, node, at.key.empty() ? key : at.key + "/" + key};
}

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

// A mapping's entries in the file's order, each key checked against those
// the level takes.
std::vector<std::pair<std::string, Place>>
entries(const Place &at, std::initializer_list<const char *> allowed) {
  expectMap(at);
  std::vector<std::pair<std::string, Place>> out;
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

const Place *find(const std::vector<std::pair<std::string, Place>> &map,
                  const char *key) {
  for (const auto &entry : map) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

const Place &require(const Place &at,
                     const std::vector<std::pair<std::string, Place>> &map,
                     const char *key) {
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
  if (!at.node.IsScalar() || !YAML::convert<bool>::decode(at.node, value)) {
    fail(at, "expected true or false");
  }
  return value;
}

// A scalar as the file means it: quoted is text, plain is read as YAML
// reads it (an integer, a number, else text).
Value valueOf(const Place &at) {
  const std::string text = scalar(at);
  if (at.node.Tag() == "!") {
    return Value::ofText(text);
  }
  return Value::fromScalar(text);
}

std::string replaced(std::string text, const std::string &what,
                     const std::string &with) {
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Channels write their number into their commands as {ch_id}.
struct Context {
  std::string channelId; // empty outside channels
  std::string expand(const std::string &text) const {
    return channelId.empty() ? text : replaced(text, "{ch_id}", channelId);
  }
};

Template templateOf(const Place &at, const Context &context) {
  Template out;
  if (const auto why = parseTemplate(context.expand(scalar(at)), out)) {
    fail(at, *why);
  }
  return out;
}

Command commandOf(const Place &at, const Context &context) {
  Command command;
  command.text = context.expand(scalar(at));
  if (command.text.empty()) {
    fail(at, "a command cannot be empty");
  }
  command.exact = templateOf(at, context);
  command.shortForm = command.exact;
  command.shortForm.pieces[0] = shortHeader(command.exact.pieces[0], true);
  return command;
}

Fault faultOf(const Place &at) {
  static const std::map<std::string, Fault> kinds = {
      {"none", Fault::None},
      {"no-reply", Fault::NoReply},
      {"garble", Fault::Garble},
      {"cut", Fault::Cut},
      {"noise", Fault::Noise}};
  const auto found = kinds.find(scalar(at));
  if (found == kinds.end()) {
    fail(at, "expected one of none, no-reply, garble, cut, noise; found '" +
                 scalar(at) + "'");
  }
  return found->second;
}

Reading readingOf(const Place &at) {
  Reading reading;
  reading.present = true;
  for (const auto &[key, place] :
       entries(at, {"value", "wander", "noise", "sequence"})) {
    if (key == "value") {
      reading.value = number(place);
    } else if (key == "wander") {
      reading.wander = number(place);
    } else if (key == "noise") {
      reading.noise = number(place);
    } else {
      expectList(place);
      for (std::size_t i = 0; i < place.node.size(); ++i) {
        reading.sequence.push_back(
            number(child(place, place.node[i], std::to_string(i))));
      }
      if (reading.sequence.empty()) {
        fail(place, "a sequence needs at least one value");
      }
    }
  }
  return reading;
}

// The extension block of a dialogue, getter or setter.
Behaviour behaviourOf(const Place &at, Reading *reading) {
  Behaviour behaviour;
  std::initializer_list<const char *> keys = {"delay", "fault", "every",
                                              "dsr_off", "cts_off"};
  std::initializer_list<const char *> keysWithReading = {
      "delay", "fault", "every", "dsr_off", "cts_off", "reading"};
  for (const auto &[key, place] :
       entries(at, reading != nullptr ? keysWithReading : keys)) {
    if (key == "delay") {
      behaviour.delayMs = milliseconds(place);
    } else if (key == "fault") {
      behaviour.fault = faultOf(place);
    } else if (key == "every") {
      const auto n = readInteger(scalar(place));
      if (!n || *n < 1 || *n > 1000000) {
        fail(place, "expected a count from 1");
      }
      behaviour.every = static_cast<unsigned>(*n);
    } else if (key == "dsr_off") {
      behaviour.dsrOffMs = milliseconds(place);
    } else if (key == "cts_off") {
      behaviour.ctsOffMs = milliseconds(place);
    } else {
      *reading = readingOf(place);
    }
  }
  return behaviour;
}

// A reply: none when absent or empty, as pyvisa-sim sends nothing then.
std::optional<Template> replyOf(const Place *at, const Context &context) {
  if (at == nullptr || scalar(*at).empty()) {
    return std::nullopt;
  }
  return templateOf(*at, context);
}

Dialogue dialogueOf(const Place &at) {
  const auto map = entries(at, {"q", "r", kExtension});
  Dialogue dialogue;
  const Context none;
  dialogue.query = commandOf(require(at, map, "q"), none);
  dialogue.reply = replyOf(find(map, "r"), none);
  if (const Place *extension = find(map, kExtension)) {
    dialogue.behaviour = behaviourOf(*extension, &dialogue.reading);
    if (dialogue.reading.present &&
        (!dialogue.reply || dialogue.reply->fields.size() != 1)) {
      fail(*extension, "a reading needs a reply with one field, such as "
                       "\"{:+.8E}\"");
    }
  }
  if (!dialogue.reading.present && dialogue.reply &&
      !dialogue.reply->fields.empty()) {
    fail(*find(map, "r"), "a dialogue's reply has no value for its fields; "
                          "give it a reading under 'vovidi'");
  }
  return dialogue;
}

Limits::Type typeOf(const Place &at) {
  const std::string name = scalar(at);
  if (name == "int") {
    return Limits::Type::Integer;
  }
  if (name == "float") {
    return Limits::Type::Real;
  }
  if (name == "str") {
    return Limits::Type::Text;
  }
  fail(at, "expected int, float or str; found '" + name + "'");
}

Limits limitsOf(const Place &at) {
  Limits limits;
  for (const auto &[key, place] :
       entries(at, {"min", "max", "valid", "type"})) {
    if (key == "min") {
      limits.min = number(place);
    } else if (key == "max") {
      limits.max = number(place);
    } else if (key == "type") {
      limits.type = typeOf(place);
    } else {
      expectList(place);
      for (std::size_t i = 0; i < place.node.size(); ++i) {
        limits.valid.push_back(
            valueOf(child(place, place.node[i], std::to_string(i))));
      }
    }
  }
  return limits;
}

void checkFields(const Place &at, const Template &t, std::size_t wanted) {
  if (t.fields.size() != wanted) {
    fail(at, "expected " + std::to_string(wanted) + " field" +
                 (wanted == 1 ? "" : "s") + ", found " +
                 std::to_string(t.fields.size()));
  }
}

Property propertyOf(const Place &at, const std::string &name,
                    const Context &context) {
  Property property;
  property.name = name;
  const auto map = entries(at, {"default", "getter", "setter", kLimitsKey});
  property.initial = valueOf(require(at, map, "default"));
  if (const Place *limits = find(map, kLimitsKey)) {
    property.limits = limitsOf(*limits);
  }
  if (const Place *getter = find(map, "getter")) {
    const auto g = entries(*getter, {"q", "r", kExtension});
    property.getter = commandOf(require(*getter, g, "q"), context);
    const Place &reply = require(*getter, g, "r");
    property.getterReply = templateOf(reply, context);
    checkFields(reply, *property.getterReply, 1);
    if (const Place *extension = find(g, kExtension)) {
      property.getterBehaviour = behaviourOf(*extension, nullptr);
    }
  }
  if (const Place *setter = find(map, "setter")) {
    const auto s = entries(*setter, {"q", "r", "e", kExtension});
    const Place &query = require(*setter, s, "q");
    property.setter = commandOf(query, context);
    checkFields(query, property.setter->exact, 1);
    property.setterReply = replyOf(find(s, "r"), context);
    if (const Place *error = find(s, "e")) {
      property.setterError = scalar(*error);
    }
    if (const Place *extension = find(s, kExtension)) {
      property.setterBehaviour = behaviourOf(*extension, nullptr);
    }
  }
  return property;
}

void readProperties(const Place &at, const Context &context,
                    const std::string &prefix, Device &device) {
  for (const auto &[name, place] : entries(at, {})) {
    device.properties.push_back(propertyOf(place, prefix + name, context));
  }
}

void readChannels(const Place &at, Device &device) {
  for (const auto &[group, place] : entries(at, {})) {
    const auto map = entries(place, {"ids", "can_select", "properties"});
    const Place &ids = require(place, map, "ids");
    expectList(ids);
    if (const Place *select = find(map, "can_select")) {
      (void)flag(*select);
    }
    const Place &properties = require(place, map, "properties");
    for (std::size_t i = 0; i < ids.node.size(); ++i) {
      const Context context{scalar(child(ids, ids.node[i], std::to_string(i)))};
      readProperties(properties, context,
                     group + "[" + context.channelId + "].", device);
    }
  }
}

void readEom(const Place &at, Device &device) {
  // Only the serial entry concerns a serial line; the others are left.
  for (const auto &[kind, place] : entries(at, {})) {
    if (kind != "ASRL INSTR") {
      continue;
    }
    const auto map = entries(place, {"q", "r"});
    device.inputEnd = scalar(require(place, map, "q"));
    device.replyEnd = scalar(require(place, map, "r"));
    if (device.inputEnd.empty()) {
      fail(place, "the end of a command cannot be empty");
    }
  }
}

void readErrors(const Place &at, Device &device) {
  Errors &errors = device.errors;
  if (at.node.IsScalar()) {
    errors.commandReply = errors.queryReply = scalar(at);
    return;
  }
  const auto map = entries(at, {"response", "status_register", "error_queue"});
  if (const Place *response = find(map, "response")) {
    for (const auto &[key, place] :
         entries(*response, {"command_error", "query_error"})) {
      (key == "command_error" ? errors.commandReply : errors.queryReply) =
          scalar(place);
    }
  }
  const Context none;
  if (const Place *registers = find(map, "status_register")) {
    expectList(*registers);
    for (std::size_t i = 0; i < registers->node.size(); ++i) {
      const Place item =
          child(*registers, registers->node[i], std::to_string(i));
      const auto r = entries(item, {"q", "command_error", "query_error"});
      StatusRegister reg;
      reg.query = commandOf(require(item, r, "q"), none);
      for (const char *kind : {"command_error", "query_error"}) {
        if (const Place *bits = find(r, kind)) {
          const auto n = readInteger(scalar(*bits));
          if (!n || *n < 0 || *n > 255) {
            fail(*bits, "expected a register's bits, 0 to 255");
          }
          (kind[0] == 'c' ? reg.commandError : reg.queryError) =
              static_cast<int>(*n);
        }
      }
      errors.registers.push_back(reg);
    }
  }
  if (const Place *queues = find(map, "error_queue")) {
    expectList(*queues);
    for (std::size_t i = 0; i < queues->node.size(); ++i) {
      const Place item = child(*queues, queues->node[i], std::to_string(i));
      const auto q =
          entries(item, {"q", "default", "command_error", "query_error"});
      ErrorQueue queue;
      queue.query = commandOf(require(item, q, "q"), none);
      queue.empty = scalar(require(item, q, "default"));
      if (const Place *text = find(q, "command_error")) {
        queue.commandError = scalar(*text);
      }
      if (const Place *text = find(q, "query_error")) {
        queue.queryError = scalar(*text);
      }
      errors.queues.push_back(queue);
    }
  }
}

void readExtension(const Place &at, Device &device) {
  for (const auto &[key, place] : entries(at, {"pace", "baud", "delay"})) {
    if (key == "pace") {
      device.pace = flag(place);
    } else if (key == "baud") {
      const auto baud = readInteger(scalar(place));
      if (!baud || *baud < 50 || *baud > 4000000) {
        fail(place, "expected a baud rate from 50 to 4000000");
      }
      device.baud = static_cast<unsigned>(*baud);
    } else {
      device.delayMs = milliseconds(place);
    }
  }
}

Device deviceOf(const Place &at, const std::string &name) {
  Device device;
  device.name = name;
  const auto map = entries(
      at, {"eom", "error", "dialogues", "properties", "channels", kExtension});
  if (const Place *eom = find(map, "eom")) {
    readEom(*eom, device);
  }
  if (const Place *error = find(map, "error")) {
    readErrors(*error, device);
  }
  if (const Place *dialogues = find(map, "dialogues")) {
    expectList(*dialogues);
    for (std::size_t i = 0; i < dialogues->node.size(); ++i) {
      device.dialogues.push_back(
          dialogueOf(child(*dialogues, dialogues->node[i], std::to_string(i))));
    }
  }
  if (const Place *properties = find(map, "properties")) {
    readProperties(*properties, Context{}, "", device);
  }
  if (const Place *channels = find(map, "channels")) {
    readChannels(*channels, device);
  }
  if (const Place *extension = find(map, kExtension)) {
    readExtension(*extension, device);
  }
  return device;
}

// The device a resource name chooses.
std::string chosenDevice(const Place &top, const Place *resources,
                         const std::string &resource) {
  if (resources == nullptr) {
    fail(top, "no 'resources' to find " + resource + " in");
  }
  for (const auto &[name, place] : entries(*resources, {})) {
    const auto map = entries(place, {"device"});
    if (name == resource) {
      return scalar(require(place, map, "device"));
    }
  }
  fail(*resources, "no resource named " + resource);
}

Device readParsed(const YAML::Node &root, const std::string &source,
                  const std::string &resource) {
  const Place top{source, root, ""};
  const auto map = entries(top, {kFormatVersionKey, "devices", "resources"});
  const Place &formatVersion = require(top, map, kFormatVersionKey);
  const std::string version = scalar(formatVersion);
  if (version != "1.0" && version != "1.1") {
    fail(formatVersion, "this reader takes format versions 1.0 and 1.1, not '" +
                            version + "'");
  }
  const Place *resources = find(map, "resources");
  if (resources != nullptr) {
    // Checked whichever device is chosen. A resource may only name a device
    // of this file: reading other files is not done.
    for (const auto &[name, place] : entries(*resources, {})) {
      const auto entry = entries(place, {"device", "filename", "bundled"});
      if (const Place *other = find(entry, "filename")) {
        fail(*other, "a device from another file is not read; copy it here");
      }
      if (const Place *other = find(entry, "bundled")) {
        fail(*other, "a device from another file is not read; copy it here");
      }
      (void)require(place, entry, "device");
    }
  }
  const Place &devices = require(top, map, "devices");
  const auto all = entries(devices, {});
  if (all.empty()) {
    fail(devices, "no device");
  }
  const std::string wanted = resource.empty()
                                 ? all.front().first
                                 : chosenDevice(top, resources, resource);
  for (const auto &[name, place] : all) {
    if (name == wanted) {
      return deviceOf(place, name);
    }
  }
  fail(*resources, "resource " + resource + " names device '" + wanted +
                       "', which 'devices' does not have");
}

bool endsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string fileText(const std::string &path) {
  const auto failure = [&path](int error) {
    return DescriptionError(
        path + ": cannot be read: " + std::strerror(error != 0 ? error : EIO));
  };
  errno = 0;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw failure(errno);
  }
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 &&
         text.size() <= kLargestFile) {
    text.append(chunk, n);
  }
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0 || (text.empty() && errno != 0)) {
    throw failure(error != 0 ? error : errno);
  }
  if (text.size() > kLargestFile) {
    throw DescriptionError(path + ": larger than a device description "
                                  "can be (16 MiB)");
  }
  return text;
}

} // namespace

Device readDeviceFile(const std::string &text, const std::string &source,
                      const std::string &resource) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception &e) {
    throw DescriptionError(source + ":" + std::to_string(e.mark.line + 1) +
                           ": not YAML: " + e.msg);
  }
  try {
    return readParsed(root, source, resource);
  } catch (const YAML::Exception &e) {
    throw DescriptionError(source + ":" + std::to_string(e.mark.line + 1) +
                           ": " + e.msg);
  }
}

Device readTable(const std::string &text, const std::string &source,
                 std::vector<std::string> &warnings) {
  Device device;
  device.name = "table";
  std::map<std::string, int> firstLine;
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto tab = line.find('\t');
    const std::string where = source + ":" + std::to_string(number) + ": ";
    if (tab == std::string::npos || tab == 0) {
      throw DescriptionError(where + "expected command<TAB>reply, got '" +
                             line + "'");
    }
    const std::string command = line.substr(0, tab);
    const auto [first, isNew] = firstLine.emplace(command, number);
    if (!isNew) {
      warnings.push_back(where + "duplicate command '" + command +
                         "' ignored (first on line " +
                         std::to_string(first->second) + ")");
      continue;
    }
    // A table's text is sent as it is: braces are no fields there.
    Dialogue dialogue;
    dialogue.query.text = command;
    dialogue.query.exact.pieces = {command};
    dialogue.query.shortForm.pieces = {shortHeader(command, true)};
    if (tab + 1 < line.size()) {
      dialogue.reply = Template{{line.substr(tab + 1)}, {}};
    }
    device.dialogues.push_back(std::move(dialogue));
  }
  return device;
}

Device readDescription(const std::string &name,
                       std::vector<std::string> &warnings) {
  if (name.empty()) {
    return builtInMultimeter();
  }
  // The resource name follows the file's name after '#'.
  const auto hash = name.rfind('#');
  const std::string path =
      hash == std::string::npos ? name : name.substr(0, hash);
  const std::string resource =
      hash == std::string::npos ? "" : name.substr(hash + 1);
  std::string lower = path;
  std::transform(
      lower.begin(), lower.end(), lower.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (endsWith(lower, ".yaml") || endsWith(lower, ".yml")) {
    return readDeviceFile(fileText(path), path, resource);
  }
  if (!resource.empty()) {
    throw DescriptionError(path + ": a table has no resources (" + resource +
                           ")");
  }
  return readTable(fileText(name), name, warnings);
}

} // namespace vovidi::sim
