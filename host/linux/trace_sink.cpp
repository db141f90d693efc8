// What the trace asks of a Linux system besides its file: the variables,
// the local time and the process.
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "host/trace_sink.h"

namespace vovidi::platform {

std::optional<std::string> traceSetting(const char *variable) {
  const char *value = std::getenv(variable);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

LocalTime localTime() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  (void)localtime_r(&now.tv_sec, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_nsec / 1'000'000)};
}

std::uint32_t processId() { return static_cast<std::uint32_t>(getpid()); }

std::int64_t steadyMicroseconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

} // namespace vovidi::platform
