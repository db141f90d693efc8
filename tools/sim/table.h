// What the simulated instrument answers to each command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

class AnswerTable {
public:
  // The built-in bench multimeter: *IDN?, MEAS:VOLT?, *RST.
  static AnswerTable builtIn();
  // One "command<TAB>reply" a line, '#' comments and blank lines skipped.
  // Throws std::runtime_error naming the file and the reason it cannot be
  // read, or the line of a malformed one. A command given twice keeps its
  // first reply and adds a warning.
  static AnswerTable fromFile(const std::string &path);

  // What a table file had that is worth telling its author, one line each.
  const std::vector<std::string> &warnings() const { return warnings_; }

  // The reply line (without CR LF), an empty string for a command that has
  // no reply, or no value for an unknown command.
  std::optional<std::string> answer(const std::string &command);

private:
  std::map<std::string, std::string> replies_;
  std::vector<std::string> warnings_;
  bool simulatesVoltage_ = false;
  unsigned long readings_ = 0;
};
