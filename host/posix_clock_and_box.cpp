// The calendar clock, and a box written as a line on standard error, as a
// POSIX system has no box to show.
#include <cstdio>
#include <ctime>
#include <string>

#include "host/box_line.h"
#include "host/platform.h"

namespace vovidi::platform {

void showMessage(const char *text, const char *caption) {
  // One call, so that the line reaches standard error in one piece.
  const std::string line = boxLine(text, caption) + '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::int64_t calendarSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace vovidi::platform
