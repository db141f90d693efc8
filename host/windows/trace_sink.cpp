// What the trace asks of Windows besides its file: the variables, the local
// time and the process.
#include <windows.h>

#include "host/trace_sink.h"
#include "host/windows/environment.h"

namespace vovidi::platform {

std::optional<std::string> traceSetting(const char *variable) {
  return windows::environmentVariable(variable);
}

LocalTime localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t processId() { return GetCurrentProcessId(); }

std::int64_t steadyMicroseconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<std::int64_t>(
      now.QuadPart / frequency.QuadPart * 1'000'000 +
      now.QuadPart % frequency.QuadPart * 1'000'000 / frequency.QuadPart);
}

} // namespace vovidi::platform
