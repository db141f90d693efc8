#include "link/trace_file.h"

#include <charconv>

namespace vovidi::trace {

std::optional<std::uint64_t> parseSizeBound(std::string_view setting) {
  std::uint64_t bound = 0;
  const char *end = setting.data() + setting.size();
  // Digits only: from_chars takes no sign, space or base for an unsigned.
  const std::from_chars_result read =
      std::from_chars(setting.data(), end, bound);
  if (read.ec != std::errc() || read.ptr != end || bound == 0) {
    return std::nullopt;
  }
  return bound;
}

bool beginsNewFile(std::uint64_t size, std::size_t lineLength,
                   std::uint64_t bound) {
  return size > 0 && (size >= bound || lineLength > bound - size);
}

std::optional<Failure> appendLine(platform::TraceFile &file,
                                  const std::string &line,
                                  std::optional<std::uint64_t> bound) {
  std::uint64_t size = 0;
  std::string reason;
  if (!platform::beginTraceLine(file, size, reason)) {
    return Failure{false, reason};
  }
  std::optional<Failure> failure;
  if (bound && beginsNewFile(size, line.size(), *bound) &&
      !platform::beginNewTraceFile(file, size, reason)) {
    failure = Failure{true, reason};
  } else if (!platform::appendTraceLine(file, line, reason)) {
    failure = Failure{false, reason};
  }
  platform::endTraceLine(file);
  return failure;
}

} // namespace vovidi::trace
