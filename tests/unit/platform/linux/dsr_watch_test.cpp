// The Linux build's rule for input and DSR, decided from what each look at
// the lines found. On a USB adapter the look is the driver's count of DSR
// changes; QEMU's adapter never changes DSR, so the rule is tried here.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/dsr_watch.h"

namespace {

using namespace vovidi::linux_platform;

// One step of a sequence: what was found at the lines, and whether the input of that look must be
// kept.
struct Look {
  bool dsrOn;
  int changes; // DSR changes counted since the look before
  bool kept;
};

struct Sequence {
  const char *name;
  std::vector<Look> looks;
};

class DsrRule : public ::testing::TestWithParam<Sequence> {};

TEST_P(DsrRule, KeepsInputOnlyWhileDsrStayedOn) {
  // One watch serves the whole sequence, because a verdict also depends on how DSR stood at the
  // look before.
  DsrWatch watch;
  watch.countersTrusted = true;
  int step = 0;
  for (const Look &look : GetParam().looks) {
    EXPECT_EQ(judgeLines(watch, look.dsrOn, look.changes), look.kept)
        << "look " << step;
    ++step;
  }
}

// DSR on at both looks is not enough: 2 or 4 changes between them mean it was off for a while, so
// the input goes. A single change cannot bring it back to on, so that input is kept. The look that
// finds DSR on again after off is refused too, and only the next one keeps its input.
INSTANTIATE_TEST_SUITE_P(
    Looks, DsrRule,
    ::testing::Values(
        Sequence{"steady_on_with_the_drivers_first_report",
                 {{true, 1, true}, {true, 0, true}, {true, 1, true}}},
        Sequence{"off_and_on_again_between_two_looks",
                 {{true, 0, true}, {true, 2, false}, {true, 0, true}}},
        Sequence{"off_and_on_twice_between_two_looks",
                 {{true, 0, true}, {true, 4, false}, {true, 0, true}}},
        Sequence{"off_seen_then_on_again",
                 {{true, 0, true},
                  {false, 1, false},
                  {false, 0, false},
                  {true, 1, false},
                  {true, 0, true}}},
        Sequence{"off_at_the_first_look",
                 {{false, 0, false}, {true, 1, false}, {true, 0, true}}}),
    [](const ::testing::TestParamInfo<Sequence> &sequence) {
      // The names use underscores because GoogleTest allows only letters, digits and underscores
      // here.
      return std::string(sequence.param.name);
    });

TEST(DsrRule, CountersThatMissADsrChangeAreNotTrustedAgain) {
  DsrWatch watch;
  watch.countersTrusted = true;
  EXPECT_TRUE(judgeLines(watch, true, 0));
  // DSR went from on to off while the counter reported 0 changes, so the counter is wrong and
  // loses its trust.
  EXPECT_FALSE(judgeLines(watch, false, 0));
  EXPECT_FALSE(watch.countersTrusted);
}

TEST(DsrRule, CountersThatFollowDsrStayTrusted) {
  DsrWatch watch;
  watch.countersTrusted = true;
  EXPECT_TRUE(judgeLines(watch, true, 0));
  EXPECT_FALSE(judgeLines(watch, false, 1));
  // Refused though DSR is on again, as it was off at the look before; the count of 1 agrees with
  // that, so trust stays.
  EXPECT_FALSE(judgeLines(watch, true, 1));
  EXPECT_TRUE(watch.countersTrusted);
}

TEST(DsrRule, CountersSettleALookOnlyAfterTheLinesWereAsked) {
  DsrWatch watch;
  watch.countersTrusted = true;
  EXPECT_FALSE(countersSettle(watch, 0)) << "the first look asks";
  (void)judgeLines(watch, true, 1);
  EXPECT_TRUE(countersSettle(watch, 0));
  EXPECT_FALSE(countersSettle(watch, 1)) << "a counted change asks";
  // The limit itself is tried from both sides: one byte below it the counters still suffice, at it
  // the lines must be asked.
  watch.bytesSinceAsked = kBytesPerCheck - 1;
  EXPECT_TRUE(countersSettle(watch, 0));
  watch.bytesSinceAsked = kBytesPerCheck;
  EXPECT_FALSE(countersSettle(watch, 0)) << "a check is due";
  watch.countersTrusted = false;
  // Back to 0, so that only the lost trust can be the reason for the answer.
  watch.bytesSinceAsked = 0;
  EXPECT_FALSE(countersSettle(watch, 0)) << "no counters, every look asks";
}

} // namespace
