// The Linux rule for opening a serial port's terminal, and why one does not
// open, on the files and terminals of the machine that runs the tests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/port_open.h"

namespace {

using vovidi::linux_platform::openLockedTerminal;
using vovidi::linux_platform::openRefusal;

TEST(PortOpen, EachErrorOfOpenHasItsReason) {
  struct Case {
    int error;
    std::string reason;
  };
  const char *absent = "/dev/ttyVOVIDI-absent";
  const Case cases[] = {
      {ENOENT, "no such port"},
      {ENXIO, "no such port"}, // a UART the kernel lists with nothing there
      {ENODEV, "no such port"},
      {EBUSY, "in use by another program"}, // held under TIOCEXCL
      // With no file to find a group by, no group to join.
      {EACCES, "permission denied"},
      {EPERM, "permission denied"},
      {EIO, std::strerror(EIO)},
      {EISDIR, std::strerror(EISDIR)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(openRefusal(c.error, absent), c.reason);
  }
}

// A terminal of its own for each test: the far end of a pseudo-terminal.
class Terminal {
public:
  Terminal() : controller_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (controller_ >= 0 && grantpt(controller_) == 0 &&
        unlockpt(controller_) == 0) {
      path_ = ptsname(controller_);
    }
  }
  ~Terminal() {
    if (controller_ >= 0) {
      close(controller_);
    }
  }
  const std::string &path() const { return path_; }

private:
  int controller_;
  std::string path_;
};

std::string refusalOf(const char *name) {
  termios settings{};
  std::string why;
  const int fd = openLockedTerminal(name, settings, why);
  if (fd >= 0) {
    close(fd);
    return "opened";
  }
  EXPECT_FALSE(why.empty()) << name;
  return why;
}

TEST(PortOpen, OnlyATerminalOpensAndEveryOtherNameSaysWhyNot) {
  char file[] = "/tmp/vovidi-port-open-XXXXXX";
  const int made = mkstemp(file);
  ASSERT_GE(made, 0);
  close(made);
  Terminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  const std::pair<std::string, std::string> cases[] = {
      {terminal.path(), "opened"}, {"/dev/ttyVOVIDI-absent", "no such port"},
      {"", "no such port"},        {"/dev/null", "not a serial port"},
      {file, "not a serial port"}, {"/tmp", std::strerror(EISDIR)},
  };
  for (const auto &[name, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusalOf(name.c_str()), reason);
  }
  unlink(file);
}

TEST(PortOpen, ATerminalOpensLockedWithItsSettingsReadAndOnlyOnce) {
  Terminal terminal;
  ASSERT_FALSE(terminal.path().empty());
  termios settings{};
  std::string why;
  const int held = openLockedTerminal(terminal.path().c_str(), settings, why);
  ASSERT_GE(held, 0) << why;
  EXPECT_TRUE(why.empty());
  termios actual{};
  ASSERT_EQ(tcgetattr(held, &actual), 0);
  EXPECT_EQ(settings.c_cflag, actual.c_cflag);
  EXPECT_EQ(settings.c_lflag, actual.c_lflag);
  // Not blocking, and closed on exec.
  EXPECT_NE(fcntl(held, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
  // The lock holds against another open, in this process too.
  EXPECT_EQ(refusalOf(terminal.path().c_str()), "in use by another program");
  close(held);
  EXPECT_EQ(refusalOf(terminal.path().c_str()), "opened");
}

} // namespace
