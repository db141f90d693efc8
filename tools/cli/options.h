// vovidi's command line: what it asks for, read and checked before the
// library is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/logger.h"

namespace vovidi::cli {

struct Options {
  bool rtsCts = false;
  // The mode string the port is opened with, and the wait for a byte it
  // chooses when it chooses one.
  std::string mode;
  std::optional<std::int64_t> waitMicroseconds;
  bool number = false;
  bool allReplies = false; // --replies all: every command's reply is read
  bool list = false;
  bool json = false;
  bool version = false;
  bool help = false;
  std::string library; // empty: the library beside vovidi
  std::string trace;
  std::string port;
  std::vector<std::string> commands;
  vovidi::logger::Plan log; // its queries, when any of its options is given
};

// The options and operands of the command line. False for a usage error,
// having said why on standard error.
bool parseOptions(int argc, char **argv, Options &options);

// What --help prints.
extern const char kUsage[];

} // namespace vovidi::cli
