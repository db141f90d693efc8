// A test of the handle interface over the fake platform: the instruments
// it opens are closed after it, and a reason reads as a string.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VOVIDI01_instruments.h"
#include "tests/unit/link/link_test.h"

inline std::string reasonOf(int32_t handle) {
  char buffer[256];
  const int32_t needed = VdiReason(handle, buffer, sizeof buffer);
  EXPECT_EQ(needed, static_cast<int32_t>(std::strlen(buffer) + 1));
  return buffer;
}

class InstrumentTest : public LinkTest {
protected:
  void TearDown() override {
    for (const int32_t handle : opened_) {
      (void)VdiClose(handle);
    }
  }

  int32_t open(const char *port = "COM1", const char *mode = "") {
    const int32_t handle = VdiOpen(port, mode);
    if (handle != 0) {
      opened_.push_back(handle);
    }
    return handle;
  }

  // An instrument open on COM1 whose open is forgotten by the record.
  int32_t meter(const char *mode = "") {
    const int32_t handle = open("COM1", mode);
    EXPECT_GT(handle, 0) << reasonOf(0);
    platform().calls.clear();
    return handle;
  }

  std::string line(int32_t handle, int32_t size = 80) {
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 'Z');
    int32_t length = -1;
    lineStatus = VdiGetLine(handle, buffer.data(), size, &length);
    // A length the call did not set, or one past the buffer, is a failure
    // of the case, not a read past the buffer.
    if (length < 0 || length >= std::max(size, 1)) {
      ADD_FAILURE() << "VdiGetLine set *length to " << length << " for size "
                    << size;
      return {};
    }
    EXPECT_EQ(std::strlen(buffer.data()), static_cast<std::size_t>(length));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  }
  int32_t lineStatus = -1;

private:
  std::vector<int32_t> opened_;
};
