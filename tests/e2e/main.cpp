#include <gtest/gtest.h>

#include "tests/e2e/target.h"

namespace {
class WineEnvironment : public ::testing::Environment {
public:
  void SetUp() override { Target::current().startWine(); }
  void TearDown() override { Target::current().stopWine(); }
};
} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WineEnvironment);
  return RUN_ALL_TESTS();
}
