// What the simulated instrument answers to each command.
#pragma once

#include <map>
#include <optional>
#include <string>

class AnswerTable {
public:
  // The built-in bench multimeter: *IDN?, MEAS:VOLT?, *RST.
  static AnswerTable builtIn();
  // One "command<TAB>reply" a line, '#' comments and blank lines skipped.
  // Throws std::runtime_error naming the file and line of a malformed one.
  static AnswerTable fromFile(const std::string &path);

  // The reply line (without CR LF), an empty string for a command that has
  // no reply, or no value for an unknown command.
  std::optional<std::string> answer(const std::string &command);

private:
  std::map<std::string, std::string> replies_;
  bool simulatesVoltage_ = false;
  unsigned long readings_ = 0;
};
