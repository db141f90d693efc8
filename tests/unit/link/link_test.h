// Every unit test starts from a library just loaded, over a fresh fake.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOVIDI01.h"
#include "link/boxes.h"
#include "link/instrument.h"
#include "link/trace.h"
#include "link/wait.h"
#include "tests/unit/fake/platform.h"

using fake::box;
using Boxes = std::vector<fake::Box>;

class LinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    vovidi::trace::stop();
    vovidi::boxes::forget();
    fake::reset();
    vovidi::serInstrument.reset();
    vovidi::chooseWait(vovidi::serInstrument, std::nullopt);
  }

  fake::Platform &platform() { return fake::platform(); }
  const Boxes &boxes() { return platform().boxes; }

  // When the time-out box, shown alone, came after startMs; -1 when it did
  // not come or came with another.
  std::int64_t timedOutAfterMs(std::int64_t startMs) {
    return boxes() == Boxes{fake::box("Timed out waiting for serial input")}
               ? boxes().front().shownAtMs - startMs
               : -1;
  }

  // An open port with no box shown, and the record of opening it forgotten.
  void openPort(const char *mode = "x") {
    SerOpen("COM1", mode);
    ASSERT_EQ(SerOK(), 1);
    ASSERT_TRUE(boxes().empty());
    platform().calls.clear();
  }

  // SerGet into a buffer of `size` bytes between guard bytes that must
  // survive the call.
  std::string get(int32_t size = 80) {
    constexpr std::size_t kGuard = 8;
    constexpr char kGuardByte = '\x5A';
    const std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
    std::vector<char> memory(kGuard + usable + kGuard, kGuardByte);
    char *buffer = memory.data() + kGuard;
    SerGet(buffer, size);
    for (std::size_t i = 0; i < kGuard; ++i) {
      EXPECT_EQ(memory[i], kGuardByte) << "written before the buffer";
      EXPECT_EQ(memory[kGuard + usable + i], kGuardByte)
          << "written past the buffer";
    }
    if (usable == 0) {
      return "<untouched>";
    }
    EXPECT_NE(std::memchr(buffer, '\0', usable), nullptr) << "no NUL";
    return std::string(buffer, strnlen(buffer, usable));
  }
};

inline void PrintTo(const fake::Box &b, std::ostream *os) {
  *os << "{\"" << b.text << "\", caption \"" << b.caption << "\"}";
}
