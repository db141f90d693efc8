// Faults of the device and the platform while bytes are on their way.
#include "tests/unit/link/link_test.h"

namespace {

const fake::Box kTimedOut = box("Timed out waiting for serial input");

class FaultTest : public LinkTest {
protected:
  // The port must be opened after the base has reset the fake, or the reset would undo it.
  void SetUp() override {
    LinkTest::SetUp();
    openPort();
  }
};

TEST_F(FaultTest, ReadsThatFailNowAndThenLoseNoByte) {
  // Five steps in order: two bytes, two failures, a byte, a failure, the line end. A failed read
  // is tried again and costs neither a byte nor a box.
  platform().arriveNow("AB");
  platform().failRead();
  platform().failRead();
  platform().arriveNow("C");
  platform().failRead();
  platform().arriveNow("\r");
  EXPECT_EQ(get(), "ABC");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(FaultTest, ASilenceMidLineEndsItAndTheRestIsTheNextLine) {
  // Set to 1 so that the time-out's 0 can be seen.
  vovidi::serInstrument.status = 1;
  platform().arriveNow("12");
  platform().silence();
  platform().arriveNow("34\r");
  EXPECT_EQ(get(), "12");
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_EQ(SerOK(), 0);
  EXPECT_EQ(get(), "34");
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(FaultTest, ADeviceThatVanishesMidLineKeepsWhatCame) {
  platform().arriveNow("7.5");
  double value = 0.0;
  SerGetNum(&value);
  // The line never ended, but what came is still a number: it is delivered and the status ends at
  // 1, although the box was shown.
  EXPECT_EQ(value, 7.5);
  EXPECT_EQ(boxes(), Boxes{kTimedOut});
  EXPECT_EQ(SerOK(), 1);
}

TEST_F(FaultTest, PortNamesPassUnchangedAndCaptionTheBoxes) {
  for (const std::string &name : {std::string(10'000, 'A'), std::string(""),
                                  std::string("COM\x80\xE9\xFF")}) {
    SCOPED_TRACE(name.size());
    SetUp();
    SerOpen(name.c_str(), "x");
    // SetUp left a port open, so SerOpen closes that one, 100, before it tries the new name.
    EXPECT_EQ(platform().calls, (fake::Calls{"close 100", "open " + name}));
    EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", name),
                              box("Bad parameters for port", name)}));
    EXPECT_EQ(SerOK(), 0);
  }
}

} // namespace
