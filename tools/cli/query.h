// Which commands are queries, for the one-shot commands, the terminal and
// the logger alike: a query's reply is read, and only a query's. And the
// blanks around a command or a reply's field, which count for neither.
#pragma once

#include <string>
#include <string_view>

namespace vovidi::cli {

// A line as the instrument gets it, or a field of a reply as it is read:
// without the blanks around it, which no instrument wants, which would
// hide a query's '?', and which a number may have around it.
inline std::string trimmed(std::string_view line) {
  constexpr std::string_view blanks = " \t\r";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return "";
  }
  return std::string(
      line.substr(first, line.find_last_not_of(blanks) - first + 1));
}

// A command is a query when its header, the text up to the first blank,
// ends in '?': "MEAS:VOLT? (@1,2)" asks as "MEAS:VOLT?" does, while
// "DISP:TEXT 'OK?'" sets.
inline bool isQuery(std::string_view command) {
  const std::string_view header =
      command.substr(0, command.find_first_of(" \t"));
  return !header.empty() && header.back() == '?';
}

} // namespace vovidi::cli
