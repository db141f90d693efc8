// The test host's protocol, written down once: the test host
// (test_host.cpp) answers it, the end-to-end tests' client
// (tests/support/host_process.cpp) speaks it, and the real-driver cases' thin
// reader (tests/qemu/guest_cases.py) speaks it in Python.
//
// The host says "ready" once it has loaded the library (or "error REASON"
// and ends). Then each line of its standard input is one call, answered by
// the boxes the call showed, one "box VOVIDI01: <caption>: <text>" line each
// (the Linux library writes its boxes to standard error instead, in the
// same form without "box "), and then "done <SerOK> [results...]", or
// "error ..." for a line it cannot run. Byte strings go both ways as hex,
// "-" for the empty string, so that any byte can be sent and checked, and
// long runs as a hash of the bytes. The calls:
//
//   ok | close | open NAME MODE | put TEXT | message TEXT CAPTION
//   crash TEXT CAPTION | getchar INITIAL | get SIZE | getnum | version
//   locale (sets a locale with a decimal comma, if there is one)
//   drain LINES SIZE (SerGet LINES times; yields the bytes stored and a hash
//   of the lines, each followed by LF)
//   unload | load (the library, by the name it was first loaded by)
//   threads SECONDS PORT (a reader, a writer, a thread that opens the port
//   again and again, and one that polls SerOK, all at once; yields the
//   count of each one's calls and of the lines that were no instrument's)
//   okwhilewaiting (SerOK from this thread while another waits in
//   SerGetChar; yields how long SerOK took, in microseconds)
//   setenv NAME VALUE (in this process's own environment, as a VBA macro
//   sets a variable with SetEnvironmentVariableA)
//   holdboxes MADE ACTIVE (watching: each box from now on is held MADE
//   milliseconds once it is made, and ACTIVE between its activation and its
//   showing, as a slow system holds it)
//   quit
//   beside SECONDS CALL... (the call, while another thread of the host makes
//   a plain sleep of SECONDS, one call of the system's sleep, started with
//   the call; before its "done" line comes "timed WAITED LATE": seconds from
//   just before the call into the library to its first box (as the library
//   asks the system for it), or to its return when it showed none, and how
//   much later than SECONDS after that same start the sleep ended, which is
//   what the machine added to any wait just then)
//
// Any string argument may be "null" for a null pointer, as VBA passes
// vbNullString; "getnum null" passes a null result pointer.
//
// Started as "test_host LIBRARY watch", the host dismisses no box: it tells
// each one as it becomes active, and after each call's results the windows
// made and how long each box took to appear and stayed (box_watch.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace protocol {
inline constexpr char kReady[] = "ready";
inline constexpr char kBox[] = "box ";
inline constexpr char kDone[] = "done ";
inline constexpr char kTimed[] = "timed ";
inline constexpr char kBeside[] = "beside ";
inline constexpr char kQuit[] = "quit";
// How every box begins, in the host's answer and on standard error.
inline constexpr char kBoxPrefix[] = "VOVIDI01: ";
} // namespace protocol

inline std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text.empty() ? "-" : text;
}

inline std::string unhex(const std::string &text) {
  std::string bytes;
  if (text == "-") {
    return bytes;
  }
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// FNV-1a, 64 bits: the same bytes in the same order give the same hash.
class ByteHash {
public:
  void add(unsigned char byte) { value_ = (value_ ^ byte) * 1099511628211ull; }
  void add(std::string_view bytes) {
    for (const char c : bytes) {
      add(static_cast<unsigned char>(c));
    }
  }
  std::string text() const {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(value_));
    return digits;
  }

private:
  std::uint64_t value_ = 14695981039346656037ull;
};
