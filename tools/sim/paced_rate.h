// The rate at which the engine, which paces ten bits a byte, goes as fast
// as a line of this frame: a frame of another length goes at the rate that
// takes the same time for each byte.
#pragma once

#include <cstdint>

#include "platform/line.h"

namespace vovidi::tools {

inline unsigned tenBitRate(const platform::LineSettings &line) {
  const unsigned halfBits = platform::halfBitsPerByte(line);
  return static_cast<unsigned>(
      (std::uint64_t{line.baudRate} * 20 + halfBits / 2) / halfBits);
}

} // namespace vovidi::tools
