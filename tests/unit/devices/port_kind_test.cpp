// The kind of port a name stands for, and what follows its prefix.
#include <gtest/gtest.h>

#include <string>

#include "devices/port_kind.h"

namespace {

using vovidi::devices::PortKind;

// The table pairs a name with its kind and with what is left once a single prefix is cut:
// "sim:sim:" still leaves "sim:". The rest is passed on unparsed, so an empty address or
// "?timeout=1" comes back as it stands.
TEST(PortKind, TheExactLowerCasePrefixChoosesTheKindAndTheRestIsTheAddress) {
  struct Case {
    const char *name;
    PortKind kind;
    const char *address;
  };
  const Case cases[] = {
      {"sim:", PortKind::Simulated, ""},
      {"sim:x.yaml#psu", PortKind::Simulated, "x.yaml#psu"},
      {"sim:sim:", PortKind::Simulated, "sim:"},
      {"socket://127.0.0.1:5000", PortKind::Socket, "127.0.0.1:5000"},
      {"socket://", PortKind::Socket, ""},
      {"rfc2217://[::1]:2217", PortKind::Rfc2217, "[::1]:2217"},
      {"rfc2217://localhost:2217?timeout=1", PortKind::Rfc2217,
       "localhost:2217?timeout=1"},
      // Any other spelling is a serial port's name, whole.
      {"SIM:", PortKind::Serial, "SIM:"},
      {"Sim:x.yaml", PortKind::Serial, "Sim:x.yaml"},
      {"SOCKET://127.0.0.1:5000", PortKind::Serial, "SOCKET://127.0.0.1:5000"},
      {"RFC2217://[::1]:2217", PortKind::Serial, "RFC2217://[::1]:2217"},
      {"sim", PortKind::Serial, "sim"},
      {" sim:", PortKind::Serial, " sim:"},
      {"socket:/127.0.0.1:5000", PortKind::Serial, "socket:/127.0.0.1:5000"},
      {"rfc2217:", PortKind::Serial, "rfc2217:"},
      {"COM3", PortKind::Serial, "COM3"},
      {"\\\\.\\COM10", PortKind::Serial, "\\\\.\\COM10"},
      {"/dev/ttyUSB0", PortKind::Serial, "/dev/ttyUSB0"},
      {"", PortKind::Serial, ""},
      {nullptr, PortKind::Serial, ""},
  };
  for (const Case &c : cases) {
    // A std::string cannot be built from a null pointer, so the last row needs its own label; the
    // quotes make the empty name and the leading blank of " sim:" visible in a failure.
    SCOPED_TRACE(c.name != nullptr ? std::string("'") + c.name + "'"
                                   : std::string("null"));
    EXPECT_EQ(vovidi::devices::portKind(c.name), c.kind);
    // Compares text, not pointers: null in must give an empty string back, as a null result would
    // fail against "".
    EXPECT_STREQ(vovidi::devices::portAddress(c.name), c.address);
  }
}

} // namespace
