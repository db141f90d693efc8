/*
 * Maps command strings to replies, either from a built-in set or from a tab-separated file. Both
 * factories fill a table that answer then searches by exact spelling. The built-in voltage reading
 * is computed from a running count instead of stored, so answer changes the table's state.
 */
#include "tools/sim/table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {
constexpr char kVoltageCommand[] = "MEAS:VOLT?";

// A reading near 1.234 V that wanders by a few millivolts, the same on
// every run.
std::string voltageReading(unsigned long index) {
  // Stays between 1.231 and 1.237: index 0 gives "+1.23400000E+00", index 1 "+1.23593265E+00".
  const double volts =
      1.234 + 0.003 * std::sin(0.7 * static_cast<double>(index));
  char text[32];
  std::snprintf(text, sizeof text, "%+.8E", volts);
  return text;
}
} // namespace

AnswerTable AnswerTable::builtIn() {
  AnswerTable table;
  table.replies_["*IDN?"] = "VOVIDI,Simulated Multimeter SIM-1,0001,1.0";
  table.replies_["*RST"] = "";
  table.simulatesVoltage_ = true;
  return table;
}

AnswerTable AnswerTable::fromFile(const std::string &path) {
  // Cleared so that an older error is not reported as this one; EIO stands in when none is set.
  errno = 0;
  std::ifstream file(path);
  if (!file) {
    throw std::runtime_error(
        path + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
  }
  AnswerTable table;
  std::map<std::string, int> firstLine;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto tab = line.find('\t');
    // A tab in first place would mean an empty command, so it is refused too.
    if (tab == std::string::npos || tab == 0) {
      throw std::runtime_error(path + ":" + std::to_string(number) +
                               ": expected command<TAB>reply, got '" + line +
                               "'");
    }
    const std::string command = line.substr(0, tab);
    const auto [first, isNew] = firstLine.emplace(command, number);
    if (isNew) {
      table.replies_[command] = line.substr(tab + 1);
    } else {
      table.warnings_.push_back(path + ":" + std::to_string(number) +
                                ": duplicate command '" + command +
                                "' ignored (first on line " +
                                std::to_string(first->second) + ")");
    }
  }
  // getline stops alike at end of file and on a read error; bad() tells them apart.
  if (file.bad()) {
    throw std::runtime_error(
        path + ": cannot be read: " + std::strerror(errno != 0 ? errno : EIO));
  }
  return table;
}

std::optional<std::string> AnswerTable::answer(const std::string &command) {
  // Checked before the map, which holds no voltage entry in the built-in table.
  if (simulatesVoltage_ && command == kVoltageCommand) {
    return voltageReading(readings_++);
  }
  const auto found = replies_.find(command);
  if (found == replies_.end()) {
    return std::nullopt;
  }
  return found->second;
}
