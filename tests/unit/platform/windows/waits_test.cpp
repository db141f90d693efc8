// How long each Windows wait lasts with the time left to its deadline.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/windows/waits.h"

namespace {

using vovidi::windows_platform::readWaitMs;
using vovidi::windows_platform::sleepMs;
using vovidi::windows_platform::writeTimeoutMs;

// Each wait looks at the calendar clock again within a second and never
// runs past the deadline; a read's wait is never 0, which would leave the
// special case.
TEST(WindowsWaits, EachWaitIsBoundByASecondAndTheDeadline) {
  struct Case {
    std::int64_t leftMs;
    std::uint32_t readMs, writeMs, sleepMs;
  };
  const Case cases[] = {
      {3'600'000, 1000, 1000, 1000}, // the clock set back an hour
      {10'000, 1000, 1000, 1000},
      {1001, 1000, 1000, 1000},
      {1000, 1000, 1000, 1000},
      {999, 999, 999, 999},
      {1, 1, 1, 1},
      {0, 1, 1, 0},
      {-3'600'000, 1, 1, 0}, // the clock set forward an hour
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leftMs);
    EXPECT_EQ(readWaitMs(c.leftMs), c.readMs);
    EXPECT_EQ(writeTimeoutMs(c.leftMs), c.writeMs);
    EXPECT_EQ(sleepMs(c.leftMs), c.sleepMs);
  }
}

} // namespace
