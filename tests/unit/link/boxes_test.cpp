// The box policy of VOVIDI01_BOXES: what each value means, and that the
// status goes the same way whether a box waits, closes itself or is none.
#include "platform/process.h"
#include "tests/unit/link/link_test.h"

namespace {

using vovidi::boxes::Policy;
using Kind = Policy::Kind;

TEST(BoxesSetting, NamesAPolicyOrNone) {
  struct Case {
    const char *setting;
    std::optional<Policy> policy;
  };
  // Blanks around the value and the case of its letters do not count, but a blank inside does:
  // "timeout = 2" names nothing. The seconds are digits alone, so a sign, a point or a unit is
  // refused, while leading zeros pass: 007 is 7. 86400 is the last value taken. 4294967297 is 2^32
  // + 1, which would come out as 1 if the number were allowed to wrap in 32 bits.
  const Case cases[] = {
      {"", Policy{Kind::Show, 0}},
      {"show", Policy{Kind::Show, 0}},
      {"Show", Policy{Kind::Show, 0}},
      {"off", Policy{Kind::Off, 0}},
      {"OFF", Policy{Kind::Off, 0}},
      {"off ", Policy{Kind::Off, 0}}, // cmd.exe's set keeps the space
      {"\t timeout=2 ", Policy{Kind::CloseAfter, 2}},
      {"TIMEOUT=30", Policy{Kind::CloseAfter, 30}},
      {"timeout=0", Policy{Kind::CloseAfter, 0}},
      {"timeout=007", Policy{Kind::CloseAfter, 7}},
      {"timeout=86400", Policy{Kind::CloseAfter, 86400}},
      {"timeout=86401", std::nullopt},
      {"timeout=4294967297", std::nullopt},
      {"timeout=", std::nullopt},
      {"timeout", std::nullopt},
      {"timeout=2s", std::nullopt},
      {"timeout=1.5", std::nullopt},
      {"timeout=-1", std::nullopt},
      {"timeout=+2", std::nullopt},
      {"timeout = 2", std::nullopt},
      {"timout=2", std::nullopt},
      {"no", std::nullopt},
      {"0", std::nullopt},
      {"shown", std::nullopt},
      {"of", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting);
    const std::optional<Policy> policy = vovidi::boxes::parse(c.setting);
    // Must stop the test on a mismatch: the lines below read c.policy whenever parse gave a
    // policy, and that is only valid if both hold one.
    ASSERT_EQ(policy.has_value(), c.policy.has_value());
    if (policy) {
      EXPECT_EQ(policy->kind, c.policy->kind);
      EXPECT_EQ(policy->seconds, c.policy->seconds);
    }
  }
}

// Runs one fixed series of calls under each policy. The tests set the variable first, then compare
// what was shown or told with kBoxes, and the statuses noted on the way with kStatuses.
class BoxesTest : public LinkTest {
protected:
  // A failure of each kind there is without a port, a message and a
  // failure the host reports, from status 1 and from status 0.
  void callsThatShowBoxes() {
    // No port is open in this fixture, so the close itself fails and brings the first box.
    SerClose();
    statuses_.push_back(SerOK());
    // Raised by hand, so that a message which leaves the status alone can be told from one that
    // clears it.
    vovidi::serInstrument.status = 1;
    SerMessage("Calibrate now", "Lab 3");
    statuses_.push_back(SerOK());
    char byte = 'x';
    // Starts at a value the call does not give, so the 0 noted below shows that SerGetChar wrote
    // the count.
    int32_t count = -1;
    SerGetChar(&byte, &count);
    statuses_.push_back(SerOK());
    statuses_.push_back(count);
    SerCrash("Lamp failed", "Lab 3");
    statuses_.push_back(SerOK());
  }
  std::vector<int32_t> statuses_;
};

const Boxes kBoxes = {
    box("Problem closing serial port"), box("Calibrate now", "Lab 3"),
    box("Timed out waiting for serial input"), box("Lamp failed", "Lab 3")};
// In the order noted: 0 after SerClose, 1 kept through SerMessage, 0 after SerGetChar timed out,
// its count of 0, and 0 after SerCrash.
const std::vector<int32_t> kStatuses = {0, 1, 0, 0, 0};

TEST_F(BoxesTest, UnsetOrShowEachBoxWaitsForItsOk) {
  for (const std::optional<std::string> &setting :
       {std::optional<std::string>{}, std::optional<std::string>{"show"}}) {
    // The variable is read at the first call only, so the second setting needs a fresh start.
    // statuses_ belongs to this class and is not reset by the base's SetUp; without the clear the
    // second round would compare ten entries with five.
    SetUp();
    statuses_.clear();
    platform().boxesVariable = setting;
    callsThatShowBoxes();
    EXPECT_EQ(boxes(), kBoxes);
    for (const fake::Box &shown : boxes()) {
      EXPECT_FALSE(shown.closesAfterSeconds.has_value()) << shown.text;
    }
    EXPECT_EQ(statuses_, kStatuses);
    EXPECT_TRUE(platform().linesWithoutBox.empty());
  }
}

TEST_F(BoxesTest, TimeoutShowsEachBoxToCloseItselfAndTheStatusGoesTheSame) {
  platform().boxesVariable = "timeout=2";
  callsThatShowBoxes();
  EXPECT_EQ(boxes(), kBoxes);
  for (const fake::Box &shown : boxes()) {
    EXPECT_EQ(shown.closesAfterSeconds, std::optional<std::uint32_t>(2u))
        << shown.text;
  }
  // SerCrash's status changes only once its box is gone.
  EXPECT_EQ(boxes().back().statusWhenShown, 0);
  // SerMessage's box, shown while the status raised by hand still stood.
  EXPECT_EQ(boxes()[1].statusWhenShown, 1);
  EXPECT_EQ(statuses_, kStatuses);
  EXPECT_TRUE(platform().linesWithoutBox.empty());
}

TEST_F(BoxesTest, OffShowsNoBoxButTellsEachOneAsItsLine) {
  platform().boxesVariable = "off";
  callsThatShowBoxes();
  EXPECT_TRUE(boxes().empty());
  // A caption goes between the library's name and the text; an empty one leaves no gap or extra
  // colon.
  EXPECT_EQ(platform().linesWithoutBox,
            (std::vector<std::string>{
                "VOVIDI01: Problem closing serial port",
                "VOVIDI01: Lab 3: Calibrate now",
                "VOVIDI01: Timed out waiting for serial input",
                "VOVIDI01: Lab 3: Lamp failed",
            }));
  EXPECT_EQ(statuses_, kStatuses);
}

// No desktop to show a box on: each box is told as its line, as with
// "off", and the status goes the same, once the box is gone.
TEST_F(BoxesTest, ABoxThatCannotBeShownIsToldAsItsLine) {
  for (const char *setting : {"show", "timeout=2"}) {
    SCOPED_TRACE(setting);
    SetUp();
    statuses_.clear();
    platform().boxesVariable = setting;
    platform().boxesCannotBeShown = true;
    callsThatShowBoxes();
    // The fake records a box before it answers that it could not be shown, so here the boxes are
    // attempted and also told as lines. With "off" none is attempted and boxes() stays empty.
    EXPECT_EQ(boxes(), kBoxes);
    EXPECT_EQ(platform().linesWithoutBox,
              (std::vector<std::string>{
                  "VOVIDI01: Problem closing serial port",
                  "VOVIDI01: Lab 3: Calibrate now",
                  "VOVIDI01: Timed out waiting for serial input",
                  "VOVIDI01: Lab 3: Lamp failed",
              }));
    EXPECT_EQ(boxes().back().statusWhenShown, 0);
    EXPECT_EQ(boxes()[1].statusWhenShown, 1);
    EXPECT_EQ(statuses_, kStatuses);
  }
}

TEST_F(BoxesTest, TheVariableCountsAtTheFirstCallOnly) {
  EXPECT_EQ(SerOK(), 0); // SerOK takes no turn and reads nothing
  EXPECT_EQ(platform().boxesVariableReads, 0);
  // This first call finds the variable unset and settles the policy, so the "off" set after it
  // changes nothing for the next two calls: three boxes, one read.
  SerClose();
  platform().boxesVariable = "off";
  SerClose();
  SerMessage("Calibrate now", "");
  EXPECT_EQ(platform().boxesVariableReads, 1);
  EXPECT_EQ(boxes(),
            (Boxes{box("Problem closing serial port"),
                   box("Problem closing serial port"), box("Calibrate now")}));
  EXPECT_TRUE(platform().linesWithoutBox.empty());
  // Loaded anew, the library reads it again.
  vovidi::releasePortAtUnload();
  SerClose();
  EXPECT_EQ(platform().boxesVariableReads, 2);
  EXPECT_EQ(platform().linesWithoutBox,
            std::vector<std::string>{"VOVIDI01: Problem closing serial port"});
}

TEST_F(BoxesTest, AValueThatNamesNoPolicyIsToldOnceAndTheBoxesAreShown) {
  platform().boxesVariable = "timout=2";
  callsThatShowBoxes();
  SerClose();
  // Five boxes follow from the bad value, yet the line about it comes once. It quotes the value as
  // it was set, so the misspelling can be seen.
  EXPECT_EQ(platform().linesWithoutBox,
            std::vector<std::string>{
                "VOVIDI01 boxes: VOVIDI01_BOXES=\"timout=2\" is none of show, "
                "timeout=N (N seconds, at most 86400) or off; the boxes are "
                "shown"});
  Boxes expected = kBoxes;
  expected.push_back(box("Problem closing serial port"));
  EXPECT_EQ(boxes(), expected);
  for (const fake::Box &shown : boxes()) {
    EXPECT_FALSE(shown.closesAfterSeconds.has_value()) << shown.text;
  }
  EXPECT_EQ(statuses_, kStatuses);
}

// The trace holds every box's text whether or not a box was shown.
TEST_F(BoxesTest, TheTraceHoldsTheBoxesInEveryMode) {
  for (const char *setting : {"show", "timeout=1", "off"}) {
    SCOPED_TRACE(setting);
    SetUp();
    platform().traceVariable = "trace.log";
    platform().boxesVariable = setting;
    SerClose();
    // Looked up after the call. If no trace was written, the lookup makes an empty entry, and the
    // search below fails instead of the access.
    const std::string &trace = platform().files["trace.log"];
    EXPECT_NE(trace.find(" SerClose box=\"Problem closing serial port\" "
                         "caption=\"\" status=0 "),
              std::string::npos)
        << trace;
  }
}

} // namespace
