/*
 * Turns learned devices into the text of one YAML device file. deviceFile opens the root map and
 * passes a single emitter down through emitDevice to emitDialogue and emitProperty, so the nesting
 * lives in the emitter's state: each helper must close exactly the maps and sequences it opens.
 * Devices are written first, keyed by name, and the resources after them refer back to those
 * names.
 */
#include "tools/sim/device_writer.h"

#include <yaml-cpp/yaml.h>

#include "sim/c_locale_numbers.h"

namespace vovidi::learn {

namespace {

void emitDialogue(YAML::Emitter &out, const DialogueEntry &dialogue) {
  out << YAML::BeginMap;
  out << YAML::Key << "q" << YAML::Value << YAML::DoubleQuoted
      << dialogue.query;
  // A command that got no reply keeps its "q" but has no "r" key at all, which differs from an
  // empty reply.
  if (dialogue.reply) {
    out << YAML::Key << "r" << YAML::Value << YAML::DoubleQuoted
        << *dialogue.reply;
  }
  if (!dialogue.sequence.empty()) {
    out << YAML::Key << "vovidi" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "reading" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "sequence" << YAML::Value << YAML::Flow
        << YAML::BeginSeq;
    for (const double value : dialogue.sequence) {
      out << sim::shortestReal(value);
    }
    out << YAML::EndSeq << YAML::EndMap << YAML::EndMap;
  }
  out << YAML::EndMap;
}

void emitProperty(YAML::Emitter &out, const PropertyEntry &property) {
  // The name is a map key, so it must be unique within the device; propertyName in learn.cpp adds
  // "_2", "_3" and so on to ensure that.
  out << YAML::Key << property.name << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "default" << YAML::Value;
  // A number goes out plain so that YAML reads it as one; a text is quoted, so an initial value of
  // "5" stays a string. The type under "limits" follows the same flag.
  if (property.number) {
    out << property.initial;
  } else {
    out << YAML::DoubleQuoted << property.initial;
  }
  out << YAML::Key << "getter" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "q" << YAML::Value << YAML::DoubleQuoted
      << property.getter;
  out << YAML::Key << "r" << YAML::Value << YAML::DoubleQuoted
      << property.getterReply << YAML::EndMap;
  out << YAML::Key << "setter" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "q" << YAML::Value << YAML::DoubleQuoted
      << property.setter;
  if (property.setterReply) {
    out << YAML::Key << "r" << YAML::Value << YAML::DoubleQuoted
        << *property.setterReply;
  }
  out << YAML::EndMap;
  out << YAML::Key << "limits" << YAML::Value << YAML::BeginMap << YAML::Key
      << "type" << YAML::Value << (property.number ? "float" : "str")
      << YAML::EndMap;
  out << YAML::EndMap;
}

void emitDevice(YAML::Emitter &out, const DeviceEntry &device) {
  out << YAML::Key << device.name << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "eom" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "ASRL INSTR" << YAML::Value << YAML::BeginMap;
  // Double quotes make the emitter write line ends as escapes such as \r\n, not as raw breaks.
  out << YAML::Key << "q" << YAML::Value << YAML::DoubleQuoted
      << device.commandEnd;
  out << YAML::Key << "r" << YAML::Value << YAML::DoubleQuoted
      << device.replyEnd;
  out << YAML::EndMap << YAML::EndMap;
  if (!device.dialogues.empty()) {
    out << YAML::Key << "dialogues" << YAML::Value << YAML::BeginSeq;
    for (const DialogueEntry &dialogue : device.dialogues) {
      emitDialogue(out, dialogue);
    }
    out << YAML::EndSeq;
  }
  if (!device.properties.empty()) {
    out << YAML::Key << "properties" << YAML::Value << YAML::BeginMap;
    for (const PropertyEntry &property : device.properties) {
      emitProperty(out, property);
    }
    out << YAML::EndMap;
  }
  // Present only for a pace other than the default; learn.cpp leaves it unset at 9600 baud.
  if (device.baud) {
    out << YAML::Key << "vovidi" << YAML::Value << YAML::BeginMap << YAML::Key
        << "baud" << YAML::Value << *device.baud << YAML::EndMap;
  }
  out << YAML::EndMap;
}

} // namespace

std::string deviceFile(const std::vector<DeviceEntry> &devices) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "format" << YAML::Value << YAML::DoubleQuoted << "1.1";
  out << YAML::Key << "devices" << YAML::Value << YAML::BeginMap;
  for (const DeviceEntry &device : devices) {
    emitDevice(out, device);
  }
  out << YAML::EndMap;
  out << YAML::Key << "resources" << YAML::Value << YAML::BeginMap;
  // Index 0 becomes ASRL1::INSTR. commentOf in learn.cpp numbers the same vector the same way, so
  // both must change together.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    out << YAML::Key << "ASRL" + std::to_string(i + 1) + "::INSTR"
        << YAML::Value << YAML::BeginMap << YAML::Key << "device" << YAML::Value
        << devices[i].name << YAML::EndMap;
  }
  out << YAML::EndMap << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

} // namespace vovidi::learn
