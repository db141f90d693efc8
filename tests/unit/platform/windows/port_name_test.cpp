/*
 * Checks that deviceName puts the device prefix before COM and a number, in capitals or small
 * letters, and gives back the other listed names unchanged, an already prefixed one and the empty
 * one included.
 */
#include <gtest/gtest.h>

#include "platform/windows/port_name.h"

namespace {

using vovidi::windows_platform::deviceName;

TEST(WindowsPortName, ABareComPortOpensInTheDeviceNamespace) {
  const std::pair<const char *, const char *> cases[] = {
      {"COM1", "\\\\.\\COM1"},
      {"COM12", "\\\\.\\COM12"},
      {"com256", "\\\\.\\com256"},
      {"\\\\.\\COM12", "\\\\.\\COM12"},
      {"COM", "COM"},
      {"COM1:", "COM1:"},
      {"COM1x", "COM1x"},
      {"LPT1", "LPT1"},
      {"C:\\ports\\COM12", "C:\\ports\\COM12"},
      {"", ""},
  };
  for (const auto &[name, opened] : cases) {
    EXPECT_EQ(deviceName(name), opened) << name;
  }
}

} // namespace
