// What the benchmark's instrument sends, so that every client can check
// every line it receives.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline double lineValue(long index) { return static_cast<double>(index) + 0.5; }

inline std::string lineText(long index) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.8E", lineValue(index));
  return text;
}

} // namespace bench
