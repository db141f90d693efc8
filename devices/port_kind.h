// The kind of port a name stands for, chosen here by the name alone, for
// the library and the command-line tool alike: a simulated instrument for
// "sim:", a network port for "socket://" (raw TCP) or "rfc2217://" (TCP with
// the line's settings carried in band), else a serial port. Every prefix is
// matched exactly, in lower case, as "sim:" always has been: "SIM:x" and
// "Socket://h:1" are serial ports' names.
#pragma once

#include <cstring>

namespace vovidi::devices {

enum class PortKind { Serial, Simulated, Socket, Rfc2217 };

struct PortPrefix {
  PortKind kind;
  const char *prefix;
};

inline constexpr PortPrefix kPortPrefixes[] = {
    {PortKind::Simulated, "sim:"},
    {PortKind::Socket, "socket://"},
    {PortKind::Rfc2217, "rfc2217://"},
};

// The prefix of the kind the name has, or null for a serial port's name
// (null counts as the empty name).
inline const PortPrefix *portPrefix(const char *name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (const PortPrefix &kind : kPortPrefixes) {
    if (std::strncmp(name, kind.prefix, std::strlen(kind.prefix)) == 0) {
      return &kind;
    }
  }
  return nullptr;
}

inline PortKind portKind(const char *name) {
  const PortPrefix *prefix = portPrefix(name);
  return prefix != nullptr ? prefix->kind : PortKind::Serial;
}

// What follows the prefix: the simulated instrument's description, a
// network port's host and port. A serial port's name is all address.
inline const char *portAddress(const char *name) {
  if (name == nullptr) {
    return "";
  }
  const PortPrefix *prefix = portPrefix(name);
  return prefix != nullptr ? name + std::strlen(prefix->prefix) : name;
}

} // namespace vovidi::devices
