// A host program for the end-to-end tests. It loads the library by name and
// runs one call per line of standard input, answering each with
// "done <SerOK> [results...]". Byte strings travel as hex, so that any byte
// can be sent and checked.
//
//   ok | close | open NAME MODE | put TEXT | message TEXT CAPTION
//   crash TEXT CAPTION | getchar INITIAL | get SIZE | getnum | version
//   locale (sets a locale with a decimal comma, if there is one)
//   drain LINES SIZE (SerGet LINES times; yields the bytes stored and a hash
//   of the lines, each followed by LF) | quit
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/loader/library.h"

namespace {

std::string fromHex(const std::string &hex) {
  if (hex == "-") {
    return "";
  }
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string toHex(const char *bytes, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex.empty() ? "-" : hex;
}

// Reads a line of any length: a command may carry megabytes of text.
bool readLine(std::string &line) {
  line.clear();
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
    line += static_cast<char>(c);
  }
  return c != EOF || !line.empty();
}

// SerGet's buffer sits between guard bytes that must survive the call.
std::string receiveLine(const LibraryFunctions &library, int32_t size) {
  constexpr std::size_t kGuard = 16;
  constexpr char kGuardByte = static_cast<char>(0xA5);
  const std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
  std::vector<char> memory(kGuard + usable + kGuard, kGuardByte);
  char *buffer = memory.data() + kGuard;
  library.SerGet(buffer, size);
  bool guardsIntact = true;
  for (std::size_t i = 0; i < kGuard; ++i) {
    guardsIntact = guardsIntact && memory[i] == kGuardByte &&
                   memory[kGuard + usable + i] == kGuardByte;
  }
  const std::size_t length = usable > 0 ? strnlen(buffer, usable) : 0;
  const bool terminated = usable == 0 || length < usable;
  return toHex(buffer, length) + (terminated ? " terminated" : " open") +
         (guardsIntact ? " guards-intact" : " guards-broken");
}

// FNV-1a, 64 bits: the same bytes in the same order give the same hash.
std::string drainLines(const LibraryFunctions &library, long lines,
                       int32_t size) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](unsigned char byte) {
    hash = (hash ^ byte) * 1099511628211ull;
  };
  unsigned long long stored = 0;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (long i = 0; i < lines; ++i) {
    library.SerGet(buffer.data(), size);
    for (const char *c = buffer.data(); *c != '\0'; ++c) {
      mix(static_cast<unsigned char>(*c));
      ++stored;
    }
    mix('\n');
  }
  char text[64];
  std::snprintf(text, sizeof text, " %llu %016llx", stored,
                static_cast<unsigned long long>(hash));
  return text;
}

std::string run(const LibraryFunctions &library, const std::string &line) {
  std::istringstream words(line);
  std::string command, first, second;
  words >> command >> first >> second;
  std::string results;
  if (command == "open") {
    library.SerOpen(fromHex(first).c_str(), fromHex(second).c_str());
  } else if (command == "close") {
    library.SerClose();
  } else if (command == "put") {
    library.SerPut(fromHex(first).c_str());
  } else if (command == "message") {
    library.SerMessage(fromHex(first).c_str(), fromHex(second).c_str());
  } else if (command == "crash") {
    library.SerCrash(fromHex(first).c_str(), fromHex(second).c_str());
  } else if (command == "getchar") {
    char byte = fromHex(first).empty() ? '\0' : fromHex(first)[0];
    int32_t count = -1;
    library.SerGetChar(&byte, &count);
    results = " " + std::to_string(count) + " " + toHex(&byte, 1);
  } else if (command == "get") {
    results = " " + receiveLine(library, std::stoi(first));
  } else if (command == "getnum") {
    double value = -1.0;
    library.SerGetNum(&value);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, " %.17g %016llx", value,
                  static_cast<unsigned long long>(bits));
    results = text;
  } else if (command == "version") {
    const std::string record = libraryVersion();
    results = " " + (record.empty() ? std::string("none") : record);
  } else if (command == "drain") {
    results = drainLines(library, std::stol(first), std::stoi(second));
  } else if (command == "locale") {
    bool comma = false;
    for (const char *name :
         {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        comma = std::localeconv()->decimal_point[0] == ',';
        break;
      }
    }
    results = comma ? " comma" : " none";
  } else if (command != "ok") {
    return "error unknown command " + command;
  }
  return "done " + std::to_string(library.SerOK()) + results;
}

void reportBox(const char *caption, const char *text) {
  if (caption[0] == '\0') {
    std::printf("box VOVIDI01: %s\n", text);
  } else {
    std::printf("box VOVIDI01: %s: %s\n", caption, text);
  }
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  LibraryFunctions library{};
  std::string error;
  if (!loadLibrary(argv[1], library, error)) {
    std::printf("error %s\n", error.c_str());
    return 1;
  }
  dismissBoxes(reportBox);
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (readLine(line) && line != "quit") {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string reply = run(library, line);
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
  }
  return 0;
}
