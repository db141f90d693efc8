// Every unit test starts from a library just loaded, over a fresh fake.
#pragma once

#include <gtest/gtest.h>

#include "VOVIDI01.h"
#include "link/library_state.h"
#include "tests/unit/fake_host.h"

using fake::box;
using Boxes = std::vector<fake::Box>;

class LinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::reset();
    vovidi::libraryState = vovidi::LibraryState{};
  }

  fake::Platform &platform() { return fake::platform(); }
  const Boxes &boxes() { return platform().boxes; }

  // An open port with no box shown, and the record of opening it forgotten.
  void openPort(const char *mode = "x") {
    SerOpen("COM1", mode);
    ASSERT_EQ(SerOK(), 1);
    ASSERT_TRUE(boxes().empty());
    platform().calls.clear();
  }
};

inline void PrintTo(const fake::Box &b, std::ostream *os) {
  *os << "{\"" << b.text << "\", caption \"" << b.caption << "\"}";
}
