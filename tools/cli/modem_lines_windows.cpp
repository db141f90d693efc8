#include <windows.h>

#include "platform/windows/port_name.h"
#include "platform/windows/port_open.h"
#include "tools/cli/modem_lines.h"

namespace vovidi::cli {

PortLook lookAtPort(const std::string &port, platform::Handshake handshake) {
  const HANDLE device = CreateFileA(
      vovidi::windows_platform::deviceName(port.c_str()).c_str(),
      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return {vovidi::windows_platform::openRefusal(error, port.c_str()) ==
                vovidi::windows_platform::kNoSuchPort,
            {}};
  }
  // The open raises DTR, which the library's close may have dropped: a
  // loop in the connector, or an instrument that answers DTR, gets a moment
  // to show DSR.
  Sleep(100);
  DWORD lines = 0;
  const bool known = GetCommModemStatus(device, &lines) != 0;
  CloseHandle(device);
  if (!known) {
    return {};
  }
  return {false, linesOffSentences((lines & MS_DSR_ON) != 0,
                                   (lines & MS_CTS_ON) != 0, handshake)};
}

} // namespace vovidi::cli
