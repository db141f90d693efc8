// The system's words for a Windows error code, for the library and the
// tools alike.
#pragma once

#include <windows.h>

#include <string>

namespace vovidi::windows_platform {

// Without the line end and full stop the system adds, and with the code.
inline std::string systemMessage(DWORD code) {
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? "error" : message) + " (error " +
         std::to_string(code) + ")";
}

} // namespace vovidi::windows_platform
