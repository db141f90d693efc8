// A message box written as one line of text, where there is no box to show
// (the Linux library) or where a box is dismissed unattended (the tools).
#pragma once

#include <string>
#include <string_view>

namespace vovidi {

// "VOVIDI01: <caption>: <text>", without "<caption>: " when it is empty.
inline std::string boxLine(std::string_view text, std::string_view caption) {
  std::string line = "VOVIDI01: ";
  if (!caption.empty()) {
    line.append(caption).append(": ");
  }
  return line.append(text);
}

} // namespace vovidi
