// The pure rules of the trace's file: its size bound, and when a line
// begins a new file.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "link/trace_file.h"

namespace {

TEST(TraceSizeBound, OnlyDecimalDigitsAboveZeroSetIt) {
  using vovidi::trace::parseSizeBound;
  const std::pair<const char *, std::optional<std::uint64_t>> cases[] = {
      {"4096", 4096},
      {"1", 1},
      {"0016777216", 16777216},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+4096", std::nullopt},
      {" 4096", std::nullopt},
      {"4096 ", std::nullopt},
      {"16M", std::nullopt},
      {"1e6", std::nullopt},
      {"0x1000", std::nullopt},
  };
  for (const auto &[setting, bound] : cases) {
    EXPECT_EQ(parseSizeBound(setting), bound) << '"' << setting << '"';
  }
}

// A file never grows past the bound, but for a line longer than the bound
// alone in a file of its own.
TEST(TraceSizeBound, ANewFileBeginsWhenTheLineWouldPassTheBound) {
  struct Case {
    std::uint64_t size;
    std::size_t line;
    bool begins;
  };
  const Case cases[] = {
      {0, 100, false},   {4000, 96, false},     {4000, 97, true},
      {4096, 1, true},   {5000, 1, true},       {0, 10'000, false},
      {1, 10'000, true}, {UINT64_MAX, 1, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(vovidi::trace::beginsNewFile(c.size, c.line, 4096), c.begins)
        << c.size << " + " << c.line;
  }
}

} // namespace
