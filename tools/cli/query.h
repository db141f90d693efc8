// Which commands are queries, for the one-shot commands, the terminal and
// the logger alike: a query's reply is read, and only a query's.
#pragma once

#include <string_view>

namespace vovidi::cli {

// A command is a query when its header, the text up to the first blank,
// ends in '?': "MEAS:VOLT? (@1,2)" asks as "MEAS:VOLT?" does, while
// "DISP:TEXT 'OK?'" sets.
inline bool isQuery(std::string_view command) {
  const std::string_view header =
      command.substr(0, command.find_first_of(" \t"));
  return !header.empty() && header.back() == '?';
}

} // namespace vovidi::cli
