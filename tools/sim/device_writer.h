// The device file a learned instrument is written as: pyvisa-sim's format,
// written by yaml-cpp, so that every text is quoted as YAML needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vovidi::learn {

struct DialogueEntry {
  std::string query; // a template: braces doubled
  std::optional<std::string> reply;
  std::vector<double> sequence; // the reply's field, answered in turn
};

struct PropertyEntry {
  std::string name;
  bool number = true;
  std::string initial; // a number as the file writes it, or a text
  std::string getter, getterReply, setter;
  std::optional<std::string> setterReply;
};

struct DeviceEntry {
  std::string name;
  std::string port;
  std::size_t exchanges = 0;
  std::string commandEnd, replyEnd;
  std::optional<unsigned> baud; // the pace, where not 9600 baud
  std::vector<DialogueEntry> dialogues;
  std::vector<PropertyEntry> properties;
};

// The whole file, each device at ASRL1::INSTR, ASRL2::INSTR... in order.
std::string deviceFile(const std::vector<DeviceEntry> &devices);

} // namespace vovidi::learn
