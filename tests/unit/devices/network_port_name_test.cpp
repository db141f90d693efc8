/*
 * Checks how parseNetworkPortName splits a port name into protocol, host and port number, and
 * which names it refuses. The parser answers in three ways at once: its return value, the parsed
 * name and a reason in text. One table holds names that must be read, each compared field by
 * field; the other holds names that must be refused, each with its exact reason and with the
 * result object left as it was. A changed reason text or a changed order of the parser's checks
 * therefore shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/network/port_name.h"

namespace {

using vovidi::devices::NetworkPortName;
using vovidi::devices::NetworkProtocol;
using vovidi::devices::parseNetworkPortName;

constexpr NetworkProtocol kTcp = NetworkProtocol::RawTcp;
constexpr NetworkProtocol kRfc2217 = NetworkProtocol::Rfc2217;

TEST(NetworkPortName, ReadsHostAndPortOfEitherScheme) {
  // Three labels of 63 bytes, one of 61 and three dots: 189 + 61 + 3 = 253, the longest host
  // taken. Three of its labels are at their own limit of 63 too.
  const std::string longest = std::string(63, 'a') + "." +
                              std::string(63, 'b') + "." +
                              std::string(63, 'c') + "." + std::string(61, 'd');
  // Stops the test if the sum above is changed by mistake, as the row built from it would no
  // longer sit on the limit.
  ASSERT_EQ(longest.size(), 253u);
  // The host is kept as written, upper case and a final dot included; only the brackets of an IPv6
  // address come off. The port is read as a number, so "00080" is 80. "1host" begins with a digit
  // and is still a name, and in "1:2:3:4:5:6::8" the "::" stands for a single group.
  const struct {
    std::string name;
    NetworkPortName read;
  } cases[] = {
      {"socket://localhost:4001", {kTcp, "localhost", 4001}},
      {"rfc2217://ser2net.lab.example:2217",
       {kRfc2217, "ser2net.lab.example", 2217}},
      {"socket://host:1", {kTcp, "host", 1}},
      {"rfc2217://host:65535", {kRfc2217, "host", 65535}},
      {"socket://127.0.0.1:7000", {kTcp, "127.0.0.1", 7000}},
      {"socket://0.0.0.0:7", {kTcp, "0.0.0.0", 7}},
      {"socket://255.255.255.255:7", {kTcp, "255.255.255.255", 7}},
      {"rfc2217://[::1]:2217", {kRfc2217, "::1", 2217}},
      {"socket://[::]:80", {kTcp, "::", 80}},
      {"socket://[fe80::1:2]:80", {kTcp, "fe80::1:2", 80}},
      {"socket://[1:2:3:4:5:6:7:8]:80", {kTcp, "1:2:3:4:5:6:7:8", 80}},
      {"socket://[1:2:3:4:5:6::8]:80", {kTcp, "1:2:3:4:5:6::8", 80}},
      {"socket://[::ffff:192.0.2.1]:80", {kTcp, "::ffff:192.0.2.1", 80}},
      {"socket://[2001:DB8::A]:80", {kTcp, "2001:DB8::A", 80}},
      {"socket://a-b.c1:80", {kTcp, "a-b.c1", 80}},
      {"socket://host.example.:80", {kTcp, "host.example.", 80}},
      {"socket://1host:80", {kTcp, "1host", 80}},
      {"socket://" + longest + ":9", {kTcp, longest, 9}},
      {"socket://h:00080", {kTcp, "h", 80}},
  };
  for (const auto &[name, read] : cases) {
    // Made anew for each row, so that no field left from the row before can satisfy the checks.
    NetworkPortName parsed;
    std::string why;
    EXPECT_TRUE(parseNetworkPortName(name.c_str(), parsed, why))
        << name << ": " << why;
    EXPECT_EQ(parsed.protocol, read.protocol) << name;
    EXPECT_EQ(parsed.host, read.host) << name;
    EXPECT_EQ(parsed.port, read.port) << name;
  }
}

TEST(NetworkPortName, RefusesWithTheReasonForTheTrace) {
  // Where a name has several faults, the row fixes which one is told. 127 + 1 + 126 bytes make
  // 254, one over the limit, and that is reported although both labels are too long as well. A
  // host whose last label is all digits counts as an IPv4 address, so "host.123" is refused as
  // one. The port of twenty digits does not fit in 64 bits and must still be "above 65535", not a
  // wrapped value. "1:2:3:4:5:6:7::8" already has eight groups and leaves none for the "::".
  const std::pair<std::string, const char *> cases[] = {
      {"socket://:80", "no host"},
      {"socket://", "no host"},
      {"socket://host", "no port after the host"},
      {"socket://host:", "no port after the ':'"},
      {"socket://host:0", "the port is 0"},
      {"socket://host:65536", "the port is above 65535"},
      {"socket://host:99999999999999999999", "the port is above 65535"},
      {"socket://host:-1", "the port is not a decimal number"},
      {"socket://host:+80", "the port is not a decimal number"},
      {"socket://host:http", "the port is not a decimal number"},
      {"socket://host:80x", "junk after the port"},
      {"socket://host:80 ", "junk after the port"},
      {"socket://host:80:81", "an IPv6 address must be in brackets"},
      {"socket://host:80/", "a path after the host is not taken"},
      {"socket://host:80/dev/ttyS0", "a path after the host is not taken"},
      {"socket://host:80?baud=9600", "a path after the host is not taken"},
      {"socket://host:80#x", "a path after the host is not taken"},
      {"socket://user@host:80", "a user before the host is not taken"},
      {"socket://user:pw@host:80", "a user before the host is not taken"},
      {"socket://::1:80", "an IPv6 address must be in brackets"},
      {"socket://fe80::1:80", "an IPv6 address must be in brackets"},
      {"socket://[::1:80", "the '[' of the host is not closed"},
      {"socket://[::1]", "no port after the host"},
      {"socket://[::1]80", "junk after the host"},
      {"socket://[]:80", "the host in brackets is not an IPv6 address"},
      {"socket://[1:2:3:4:5:6:7]:80",
       "the host in brackets is not an IPv6 address"},
      {"socket://[1:2:3:4:5:6:7:8:9]:80",
       "the host in brackets is not an IPv6 address"},
      {"socket://[1:2:3:4:5:6:7::8]:80",
       "the host in brackets is not an IPv6 address"},
      {"socket://[1::2::3]:80", "the host in brackets is not an IPv6 address"},
      {"socket://[:::1]:80", "the host in brackets is not an IPv6 address"},
      {"socket://[12345::1]:80", "the host in brackets is not an IPv6 address"},
      {"socket://[::g]:80", "the host in brackets is not an IPv6 address"},
      {"socket://[127.0.0.1]:80",
       "the host in brackets is not an IPv6 address"},
      {"socket://[::1.2.3.4:5]:80",
       "the host in brackets is not an IPv6 address"},
      {"socket://[fe80::1%eth0]:80", "a zone of an IPv6 address is not taken"},
      {"socket://[fe80::1%25eth0]:80",
       "a zone of an IPv6 address is not taken"},
      {"socket://my host:80", "the host has a byte other than A-Z a-z 0-9 . -"},
      {"socket://host_1:80", "the host has a byte other than A-Z a-z 0-9 . -"},
      {"socket://h\xc3\xa9:80",
       "the host has a byte other than A-Z a-z 0-9 . -"},
      {"socket://host%1:80", "the host has a byte other than A-Z a-z 0-9 . -"},
      {"socket://.host:80", "the host has an empty label"},
      {"socket://a..b:80", "the host has an empty label"},
      {"socket://.:80", "the host has an empty label"},
      {"socket://-a.b:80", "a label of the host begins or ends with '-'"},
      {"socket://a-.b:80", "a label of the host begins or ends with '-'"},
      {"socket://" + std::string(64, 'a') + ":80",
       "the host has a label longer than 63 bytes"},
      {"socket://" + std::string(127, 'a') + "." + std::string(126, 'b') +
           ":80",
       "the host is longer than 253 bytes"},
      {"socket://256.0.0.1:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"socket://1.2.3:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"socket://1.2.3.4.5:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"socket://010.0.0.1:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"socket://2130706433:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"socket://host.123:80",
       "the host is not an IPv4 address of four parts 0-255"},
      {"telnet://host:23", "not socket:// or rfc2217://"},
      // The scheme is the port kind's, in lower case only: a serial
      // port's name in any other case.
      {"SOCKET://host:1", "not socket:// or rfc2217://"},
  };
  for (const auto &[name, reason] : cases) {
    NetworkPortName parsed{kRfc2217, "untouched", 7};
    std::string why;
    EXPECT_FALSE(parseNetworkPortName(name.c_str(), parsed, why)) << name;
    // Each reason begins with "port name: ", which the table leaves out.
    EXPECT_EQ(why, std::string("port name: ") + reason) << name;
    // The parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    EXPECT_EQ(parsed, (NetworkPortName{kRfc2217, "untouched", 7})) << name;
  }
}

} // namespace
