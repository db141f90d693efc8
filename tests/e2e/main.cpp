// The end-to-end tests of one build: end_to_end_tests [gtest flags] BUILD.
// A Windows build runs them inside a Wine session, started before any test
// makes a terminal: the one it was started in (CTest gives each entry one of
// its own), else one of the project's prefix.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "programs_under_test.h"
#include "tests/support/target.h"

namespace {

// What CTest counts as skipped (SKIP_RETURN_CODE).
constexpr int kSkipped = 77;

bool insideTheWineSession() {
  const char *session = std::getenv("VOVIDI_WINE_SESSION");
  return session != nullptr && *session != '\0';
}

[[noreturn]] void runAgainInsideTheWineSession(std::vector<char *> arguments) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) {
    std::perror("/proc/self/exe");
    std::exit(2);
  }
  arguments[0] = self;
  arguments.insert(arguments.begin(), {const_cast<char *>("bash"),
                                       const_cast<char *>(kWineSession),
                                       const_cast<char *>(kWinePrefix)});
  arguments.push_back(nullptr);
  execvp("bash", arguments.data());
  std::perror("bash");
  std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
  // A trace the developer switched on is no test's.
  unsetenv("VOVIDI01_TRACE");
  const std::vector<char *> arguments(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2 || !Target::select(argv[1])) {
    std::fprintf(
        stderr,
        "usage: end_to_end_tests [gtest flags] BUILD\n"
        "BUILD: linux, win32, win64, arm64 or armhf, one this tree has\n");
    return 2;
  }
  if (Target::current().isWindows() && !insideTheWineSession()) {
    runAgainInsideTheWineSession(arguments);
  }
  // The session says why where this machine runs no 32-bit program.
  const char *no32Bit = std::getenv("VOVIDI_WINE_NO_32_BIT");
  if (Target::current().name() == "win32" && no32Bit != nullptr) {
    std::printf("skipped: the 32-bit DLL under Wine: %s\n", no32Bit);
    return kSkipped;
  }
  return RUN_ALL_TESTS();
}
