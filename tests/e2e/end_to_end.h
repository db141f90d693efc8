// What every end-to-end test starts from: a fresh host process with the
// library loaded, and a pseudo-terminal for it to open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/host_process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/target.h"

inline std::string boxLine(const std::string &text,
                           const std::string &caption) {
  return caption.empty() ? "VOVIDI01: " + text
                         : "VOVIDI01: " + caption + ": " + text;
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override { host_ = target().startHost(); }
  void TearDown() override { target().forgetPorts(); }

  Target &target() { return Target::current(); }
  HostProcess &host() { return *host_; }

  Reply open(const std::string &port, const std::string &mode = "x") {
    return host().call("open " + hex(port) + " " + hex(mode));
  }
  Reply openTerminal(const std::string &mode = "x") {
    return open(target().portFor(terminal_), mode);
  }
  Reply close() { return host().call("close"); }
  // How long the library takes to ask the system for a box in the host now
  // (a window under Wine); the Linux library writes its boxes itself, as its
  // call ends.
  double boxSeconds() {
    if (!target().isWindows()) {
      return 0.0;
    }
    return host().call("beside 0 message " + hex("how long") + " -").waited;
  }

  PseudoTerminal terminal_;
  std::unique_ptr<HostProcess> host_;
};

// A call that must succeed without showing a box.
#define EXPECT_SUCCEEDS(reply)                                                 \
  do {                                                                         \
    const Reply r_ = (reply);                                                  \
    EXPECT_EQ(r_.status, 1);                                                   \
    EXPECT_TRUE(r_.boxes.empty()) << r_.boxes.front();                         \
  } while (0)
