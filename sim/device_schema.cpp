/*
 * Builds a DeviceModel from the YAML text of a device file. readDeviceFile parses the text;
 * readParsed checks the version and the resources and settles which device is wanted; deviceOf
 * then fills the model section by section. Each reader takes a Place, so that an error can name
 * where it arose, and a mistake ends the reading, except for a broken reply with a RANDOM field,
 * which is kept in its dialogue. Only the chosen device is read in full.
 */
#include "sim/device_schema.h"

#include "sim/additions_schema.h"
#include "sim/c_locale_numbers.h"
#include "sim/description_error.h"
#include "sim/limits.h"
#include "sim/located_yaml.h"
#include "sim/random_field.h"
#include "sim/scpi.h"

namespace vovidi::sim {

namespace {

// A file's format version and a property's limits, by this library's names
// and by the ones pyvisa-sim's files have, which are read alike.
constexpr char kFormatVersionKey[] = "format";
constexpr char kPyvisaSimFormatVersionKey[] = "spec";
constexpr char kLimitsKey[] = "limits";
constexpr char kPyvisaSimLimitsKey[] = "specs";

// The entry under either name; a file may give it once.
const Place *findEither(const Entries &map, const char *key,
                        const char *otherName) {
  // Null when neither name is there: readParsed refuses that for the version, while propertyOf
  // takes it as no limits.
  const Place *found = find(map, key);
  const Place *other = find(map, otherName);
  if (found != nullptr && other != nullptr) {
    fail(*other, std::string("key '") + key + "' given twice (also as '" +
                     otherName + "')");
  }
  return found != nullptr ? found : other;
}

std::string replaced(std::string text, const std::string &what,
                     const std::string &with) {
  // The search goes on behind the inserted text, so a replacement that holds the searched text is
  // not replaced again.
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Channels write their number into their commands as {ch_id}.
struct Context {
  std::string channelId; // empty outside channels
  // With channel 2, "MEAS{ch_id}?" becomes "MEAS2?". Without a channel the text stays as it is.
  std::string expand(const std::string &text) const {
    return channelId.empty() ? text : replaced(text, "{ch_id}", channelId);
  }
};

Template templateOf(const Place &at, const Context &context) {
  Template out;
  // The channel number goes in before parsing, or {ch_id} would be parsed as part of the template.
  // parseTemplate gives back a reason only when it fails.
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
  // valueFields leaves RANDOM fields out of its count, so a difference from the number of all
  // fields means that there is one.
  if (valueFields(command.exact) != command.exact.fields.size()) {
    fail(at, "a RANDOM field writes a reply; a command cannot hold one");
  }
  // pieces[0] is the text before the first field and holds the header. The short form is copied
  // after this change, so both forms have it; later pieces are the same in both.
  command.exact.pieces[0] = withoutLeadingColon(command.exact.pieces[0]);
  command.shortForm = command.exact;
  command.shortForm.pieces[0] = shortHeader(command.exact.pieces[0], true);
  return command;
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
  // A dialogue stands outside channels, so its texts are expanded with an empty context.
  dialogue.query = commandOf(require(at, map, "q"), none);
  const Place *replyAt = find(map, "r");
  try {
    dialogue.reply = replyOf(replyAt, none);
  } catch (const DescriptionError &e) {
    // replyOf returns early for a missing reply, so replyAt is not null here. A broken reply with
    // a RANDOM field does not stop the file from loading: the reason is kept in the dialogue,
    // which returns at once, before its `vovidi` block is looked at. Any other broken reply is an
    // error of the file.
    if (scalar(*replyAt).find(kRandomField) == std::string::npos) {
      throw;
    }
    dialogue.brokenReply = e.what();
    return dialogue;
  }
  if (const Place *extension = find(map, kExtension)) {
    dialogue.behaviour = behaviourOf(*extension, &dialogue.reading);
    // The reading supplies exactly one value, so a missing reply, one without a value field and
    // one with two are all refused.
    if (dialogue.reading.present &&
        (!dialogue.reply || valueFields(*dialogue.reply) != 1)) {
      fail(*extension, "a reading needs a reply with one field, such as "
                       "\"{:+.8E}\"");
    }
  }
  // RANDOM fields need no value and pass; "{:g}" without a reading is refused, as nothing would
  // fill it.
  if (!dialogue.reading.present && dialogue.reply &&
      valueFields(*dialogue.reply) != 0) {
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
  // No return follows, so fail must not come back.
  fail(at, "expected int, float or str; found '" + name + "'");
}

Limits limitsOf(const Place &at) {
  Limits limits;
  // The keys may come in any order, and one that is absent leaves the default of Limits in place.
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

// Counts value fields only, so a getter's reply may hold RANDOM fields beside its one value.
void checkFields(const Place &at, const Template &t, std::size_t wanted) {
  if (valueFields(t) != wanted) {
    fail(at, "expected " + std::to_string(wanted) + " field" +
                 (wanted == 1 ? "" : "s") + ", found " +
                 std::to_string(valueFields(t)));
  }
}

Property propertyOf(const Place &at, const std::string &name,
                    const Context &context) {
  Property property;
  property.name = name;
  const auto map = entries(
      at, {"default", "getter", "setter", kLimitsKey, kPyvisaSimLimitsKey});
  // Needed even when there is a getter or a setter, as it is the value the property starts from.
  // The Place is kept for the limits check below, so that its error points at the default and not
  // at the limits.
  const Place &initial = require(at, map, "default");
  property.initial = valueOf(initial);
  if (const Place *limits = findEither(map, kLimitsKey, kPyvisaSimLimitsKey)) {
    property.limits = limitsOf(*limits);
    // As pyvisa-sim does: a default its own setter would refuse is the
    // file's mistake, not a value to start from.
    if (!withinLimits(property.initial, property.limits)) {
      fail(initial, "the default " + property.initial.str() +
                        " is outside the property's limits (" +
                        describe(property.limits) + ")");
    }
  }
  if (const Place *getter = find(map, "getter")) {
    const auto g = entries(*getter, {"q", "r", kExtension});
    property.getter = commandOf(require(*getter, g, "q"), context);
    // A getter must answer, so this does not go through replyOf: an empty text is no "no reply"
    // here, it is refused for lacking the one field.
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
    // The one field takes the new value from the command, as in "VOLTage:RANGe {:g}".
    checkFields(query, property.setter->exact, 1);
    property.setterReply = replyOf(find(s, "r"), context);
    // Taken as plain text: unlike the query and the reply, it is neither expanded for a channel
    // nor parsed as a template.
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
                    const std::string &prefix, DeviceModel &device) {
  // An empty key list, because the keys are names the file chooses. Properties are appended, so
  // those of several channels gather in one list.
  for (const auto &[name, place] : entries(at, {})) {
    device.properties.push_back(propertyOf(place, prefix + name, context));
  }
}

void readChannels(const Place &at, DeviceModel &device) {
  for (const auto &[group, place] : entries(at, {})) {
    const auto map = entries(place, {"ids", "can_select", "properties"});
    const Place &ids = require(place, map, "ids");
    expectList(ids);
    if (const Place *select = find(map, "can_select")) {
      (void)flag(*select);
    }
    const Place &properties = require(place, map, "properties");
    // The same properties are read anew for each id, as the number is part of their commands. Ids
    // 1 and 2 with three properties give six, named like "group[1].name" and "group[2].name".
    for (std::size_t i = 0; i < ids.node.size(); ++i) {
      const Context context{scalar(child(ids, ids.node[i], std::to_string(i)))};
      readProperties(properties, context,
                     group + "[" + context.channelId + "].", device);
    }
  }
}

void readEom(const Place &at, DeviceModel &device) {
  // Only the serial entry concerns a serial line; the others are left.
  for (const auto &[kind, place] : entries(at, {})) {
    if (kind != "ASRL INSTR") {
      continue;
    }
    const auto map = entries(place, {"q", "r"});
    device.inputEnd = scalar(require(place, map, "q"));
    device.replyEnd = scalar(require(place, map, "r"));
    // An empty command end would mark no place where a command stops. An empty reply end is
    // allowed.
    if (device.inputEnd.empty()) {
      fail(place, "the end of a command cannot be empty");
    }
  }
}

void readErrors(const Place &at, DeviceModel &device) {
  Errors &errors = device.errors;
  // The short form: one text answers both kinds of error, and there are no registers or queues.
  // The map form can set the two texts apart.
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
      Errors::Register reg;
      reg.query = commandOf(require(item, r, "q"), none);
      // The two names differ in their first letter, which picks the member below. A kind that is
      // absent keeps the default of Errors::Register.
      for (const char *kind : {"command_error", "query_error"}) {
        if (const Place *bits = find(r, kind)) {
          const auto n = readInteger(scalar(*bits));
          // The bits must fit an eight-bit register.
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
      Errors::Queue queue;
      queue.query = commandOf(require(item, q, "q"), none);
      // The text under "default" is required, as the queue needs an answer when it holds no error;
      // the texts for the two errors are optional.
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

DeviceModel deviceOf(const Place &at, const std::string &name) {
  DeviceModel device;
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
  // Read before the channels, so the device's own properties come first in the list, with no
  // prefix to their names.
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
    // The name must match letter for letter; capitals and an unabbreviated form count.
    if (name == resource) {
      return scalar(require(place, map, "device"));
    }
  }
  fail(*resources, "no resource named " + resource);
}

DeviceModel readParsed(const YAML::Node &root, const std::string &source,
                       const std::string &resource) {
  const Place top{source, root, ""};
  const auto map = entries(top, {kFormatVersionKey, kPyvisaSimFormatVersionKey,
                                 "devices", "resources"});
  const Place *given =
      findEither(map, kFormatVersionKey, kPyvisaSimFormatVersionKey);
  if (given == nullptr) {
    fail(top, std::string("missing key '") + kFormatVersionKey + "'");
  }
  const Place &formatVersion = *given;
  const std::string version = scalar(formatVersion);
  // Compared as text, not as numbers: "1.10" and "1" are refused.
  if (version != "1.0" && version != "1.1") {
    fail(formatVersion, "this reader takes format versions 1.0 and 1.1, not '" +
                            version + "'");
  }
  const Place &devices = require(top, map, "devices");
  const auto all = entries(devices, {});
  // Needed before all.front() is used below for an empty resource name.
  if (all.empty()) {
    fail(devices, "no device");
  }
  const auto named = [&all](const std::string &name) -> const Place * {
    return find(all, name.c_str());
  };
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
      const Place &device = require(place, entry, "device");
      if (named(scalar(device)) == nullptr) {
        fail(device, "names device '" + scalar(device) +
                         "', which 'devices' does not have");
      }
    }
  }
  const std::string wanted = resource.empty()
                                 ? all.front().first
                                 : chosenDevice(top, resources, resource);
  // named cannot give null here: the name is either the first of `all` or comes from a resource,
  // and the loop above has found each resource's device in `all`.
  return deviceOf(*named(wanted), wanted);
}

} // namespace

DeviceModel readDeviceFile(const std::string &text, const std::string &source,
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
    // The YAML library can also throw while the parsed tree is read. A DescriptionError is no
    // YAML::Exception, so it passes through with its own text.
    throw DescriptionError(source + ":" + std::to_string(e.mark.line + 1) +
                           ": " + e.msg);
  }
}

} // namespace vovidi::sim
