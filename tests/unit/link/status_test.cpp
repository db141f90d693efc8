/*
 * Checks the status SerOK() gives after load, and how SerMessage and SerCrash differ: both show
 * one box, but SerCrash also sets the status to 0.
 */
#include "tests/unit/link/link_test.h"

namespace {

TEST_F(LinkTest, StatusIsZeroRightAfterLoad) {
  EXPECT_EQ(SerOK(), 0);
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(platform().calls.empty());
}

TEST_F(LinkTest, MessageShowsOneBoxAndNeverChangesTheStatus) {
  for (const int32_t status : {0, 1}) {
    vovidi::serInstrument.status = status;
    platform().boxes.clear();
    SerMessage("Calibrate now", "Lab 3");
    EXPECT_EQ(boxes(), Boxes{box("Calibrate now", "Lab 3")});
    EXPECT_EQ(SerOK(), status);
  }
}

TEST_F(LinkTest, CrashWithAnEmptyCaptionShowsTheBoxAndSetsStatusZero) {
  openPort();
  SerCrash("Lamp failed", "");
  // Stops here if no box was shown, as front() below needs one.
  ASSERT_EQ(boxes(), Boxes{box("Lamp failed", "")});
  // The status changes only once the box has been dismissed.
  EXPECT_EQ(boxes().front().statusWhenShown, 1);
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(LinkTest, NullStringsShowAsEmptyInBoxes) {
  openPort();
  SerMessage(nullptr, nullptr);
  SerCrash(nullptr, "Lab 3");
  SerCrash("Lamp failed", nullptr);
  EXPECT_EQ(boxes(),
            (Boxes{box("", ""), box("", "Lab 3"), box("Lamp failed", "")}));
  // SerMessage left the 1 from the open alone; the SerCrash calls made it 0.
  EXPECT_EQ(SerOK(), 0);
}

} // namespace
