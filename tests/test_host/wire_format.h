// How byte strings travel between the end-to-end tests and the test host:
// as hex ("-" for the empty string), so that any byte can be sent and
// checked, and long runs as a hash of the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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
