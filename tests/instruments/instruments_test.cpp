// The handle interface through the real Linux library, loaded by name as a
// host loads it, afresh for every test: many instruments at once, each its
// own; waits that hold no other instrument; a cancel from another thread;
// blocks of every byte value; the trace of a bench.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VOVIDI01_instruments.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// The functions as a host finds them: by name, in the library it loaded.
struct Library {
  void *handle = nullptr;
  decltype(&VdiOpen) open = nullptr;
  decltype(&VdiClose) close = nullptr;
  decltype(&VdiPut) put = nullptr;
  decltype(&VdiGetChar) getChar = nullptr;
  decltype(&VdiGetLine) getLine = nullptr;
  decltype(&VdiReadBlock) readBlock = nullptr;
  decltype(&VdiReason) reason = nullptr;
  decltype(&VdiSetWait) setWait = nullptr;
  decltype(&VdiCancel) cancel = nullptr;
  decltype(&VdiReadSome) readSome = nullptr;
  decltype(&VdiSetDtr) setDtr = nullptr;
  decltype(&VdiBreak) sendBreak = nullptr;
  decltype(&VdiSetLine) setLine = nullptr;
  decltype(&SerOpen) serOpen = nullptr;
  decltype(&SerOK) serOK = nullptr;

  template <typename Function> void find(Function &function, const char *name) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    ASSERT_NE(function, nullptr) << name;
  }
};

class Instruments : public ::testing::Test {
protected:
  void SetUp() override {
    lib_.handle = dlopen(VOVIDI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    lib_.find(lib_.open, "VdiOpen");
    lib_.find(lib_.close, "VdiClose");
    lib_.find(lib_.put, "VdiPut");
    lib_.find(lib_.getChar, "VdiGetChar");
    lib_.find(lib_.getLine, "VdiGetLine");
    lib_.find(lib_.readBlock, "VdiReadBlock");
    lib_.find(lib_.reason, "VdiReason");
    lib_.find(lib_.setWait, "VdiSetWait");
    lib_.find(lib_.cancel, "VdiCancel");
    lib_.find(lib_.readSome, "VdiReadSome");
    lib_.find(lib_.setDtr, "VdiSetDtr");
    lib_.find(lib_.sendBreak, "VdiBreak");
    lib_.find(lib_.setLine, "VdiSetLine");
    lib_.find(lib_.serOpen, "SerOpen");
    lib_.find(lib_.serOK, "SerOK");
  }
  void TearDown() override {
    if (lib_.handle != nullptr) {
      dlclose(lib_.handle);
    }
    unsetenv("VOVIDI01_TRACE");
  }

  int32_t open(const std::string &port, const std::string &mode = "") {
    const int32_t handle = lib_.open(port.c_str(), mode.c_str());
    EXPECT_GT(handle, 0) << port << ": " << reason(0);
    return handle;
  }
  std::string reason(int32_t handle) {
    char text[512];
    lib_.reason(handle, text, sizeof text);
    return text;
  }
  std::string query(int32_t handle, const std::string &command) {
    EXPECT_EQ(lib_.put(handle, command.c_str()), 1) << reason(handle);
    char line[256];
    int32_t length = 0;
    EXPECT_EQ(lib_.getLine(handle, line, sizeof line, &length), 1)
        << command << ": " << reason(handle);
    return std::string(line, static_cast<std::size_t>(length));
  }
  static std::string bench(const char *resource) {
    return std::string("sim:") + VOVIDI_TESTS_SIM_DIR "/bench.yaml#" + resource;
  }

  Library lib_;
};

TEST_F(Instruments, SimulatedInstrumentsOpenSideBySideEachWithItsOwnState) {
  const int32_t supply = open(bench("ASRL1::INSTR"));
  const int32_t second = open(bench("ASRL1::INSTR"));
  const int32_t meter = open(bench("ASRL2::INSTR"));
  EXPECT_EQ(query(supply, "VOLT1 1.250"), "OK");
  EXPECT_EQ(query(second, "VOLT1 -2.500"), "OK");
  EXPECT_EQ(query(supply, "VOLT1?"), "1.250");
  EXPECT_EQ(query(second, "VOLT1?"), "-2.500");
  EXPECT_EQ(query(meter, "*IDN?"), "ACME,DMM-2,5678,2.0");
  EXPECT_EQ(query(supply, "*IDN?"), "ACME,SRC-1,1234,1.0");
  for (const int32_t handle : {supply, second, meter}) {
    EXPECT_EQ(lib_.close(handle), 1);
  }
}

TEST_F(Instruments, SixtyFourAreOpenAtOnce) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 64; ++i) {
    handles.push_back(open("sim:"));
  }
  for (const int32_t handle : handles) {
    EXPECT_NE(query(handle, "*IDN?").find("SIM-1"), std::string::npos);
  }
  for (const int32_t handle : handles) {
    EXPECT_EQ(lib_.close(handle), 1);
  }
}

TEST_F(Instruments, ASerialDeviceIsHeldByOneInstrumentOfTheProcess) {
  PseudoTerminal terminal;
  const int32_t first = open(terminal.terminalPath());
  EXPECT_EQ(lib_.open(terminal.terminalPath().c_str(), ""), 0);
  EXPECT_EQ(reason(0), "cannot open " + terminal.terminalPath() +
                           ": already open in this process");
  lib_.serOpen(terminal.terminalPath().c_str(), "");
  EXPECT_EQ(lib_.serOK(), 0) << "the nine's open is refused too";
  EXPECT_EQ(lib_.close(first), 1);
  const int32_t again = open(terminal.terminalPath());
  EXPECT_EQ(lib_.close(again), 1);
}

// What a terminal needs of a port: what the instrument sends unasked, read
// as it comes; the rate changed on the open port; a clear refusal where a
// pseudo-terminal has no modem lines.
TEST_F(Instruments, ALineChangesOnTheOpenPortAndUnaskedBytesAreRead) {
  PseudoTerminal terminal;
  const int32_t handle = open(terminal.terminalPath(), "handshake=none");
  EXPECT_EQ(lib_.setLine(handle, "baud=19200"), 1) << reason(handle);
  EXPECT_EQ(terminal.terminalOutputRate(), 19200u);

  terminal.send("TRIG 1\r\n");
  std::string came;
  char buffer[64];
  for (int look = 0; look < 20 && came.size() < 8; ++look) {
    int32_t count = 0;
    ASSERT_EQ(lib_.readSome(handle, buffer, sizeof buffer, 100, &count), 1)
        << reason(handle);
    came.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(came, "TRIG 1\r\n");

  EXPECT_EQ(lib_.setDtr(handle, 0), 0);
  EXPECT_EQ(reason(handle), "the port has no modem lines");
  EXPECT_EQ(lib_.sendBreak(handle, 250), 0);
  EXPECT_EQ(reason(handle), "the port has no modem lines");
  EXPECT_EQ(lib_.close(handle), 1);
}

// A silent instrument's whole wait passes while another instrument answers
// query after query: each instrument's calls take its own turn only.
TEST_F(Instruments, AWaitOnOneInstrumentHoldsNoOther) {
  PseudoTerminal terminal;
  const int32_t silent = open(terminal.terminalPath(), "wait=2");
  const int32_t meter = open("sim:");
  std::atomic<bool> waiting{true};
  std::thread waiter([&] {
    char byte = 0;
    EXPECT_EQ(lib_.getChar(silent, &byte), 0);
    waiting = false;
  });
  int answeredDuringTheWait = 0;
  const Clock::time_point start = Clock::now();
  while (waiting && millisecondsSince(start) < 10'000) {
    const std::string reply = query(meter, "*IDN?");
    if (waiting && reply.find("SIM-1") != std::string::npos) {
      ++answeredDuringTheWait;
    }
  }
  waiter.join();
  EXPECT_EQ(reason(silent), "timed out");
  // At 9600 baud a query of the built-in meter takes some 50 ms: the
  // 2-second wait leaves room for many, and a meter held by it for none.
  EXPECT_GE(answeredDuringTheWait, 5);
}

// A plain sleep of the cancel's own slice, measured beside the cancel, says
// how late this machine wakes a sleeper just now: that lateness is the
// machine's, and the bound allows it.
TEST_F(Instruments, ACancelFromAnotherThreadEndsAWaitAtOnce) {
  PseudoTerminal terminal;
  const int32_t silent = open(terminal.terminalPath(), "wait=60");
  for (int round = 0; round < 3; ++round) {
    std::atomic<std::int64_t> returnedAfterCancelMs{-1};
    std::atomic<bool> cancelled{false};
    Clock::time_point cancelAt;
    std::thread waiter([&] {
      char byte = 0;
      EXPECT_EQ(lib_.getChar(silent, &byte), 0);
      if (cancelled) {
        returnedAfterCancelMs = millisecondsSince(cancelAt);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<std::int64_t> sleepLateMs{0};
    std::thread beside([&] {
      const Clock::time_point before = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sleepLateMs = millisecondsSince(before) - 20;
    });
    cancelAt = Clock::now();
    cancelled = true;
    EXPECT_EQ(lib_.cancel(silent), 1);
    waiter.join();
    beside.join();
    EXPECT_EQ(reason(silent), "cancelled");
    EXPECT_GE(returnedAfterCancelMs, 0);
    EXPECT_LE(returnedAfterCancelMs, 50 + sleepLateMs)
        << "a sleep beside it was " << sleepLateMs << " ms late";
  }
  // The instrument goes on: the next call waits anew, and a cancel that
  // found no call under way is forgotten.
  EXPECT_EQ(lib_.cancel(silent), 1);
  terminal.send("Z");
  char byte = 0;
  EXPECT_EQ(lib_.getChar(silent, &byte), 1) << reason(silent);
  EXPECT_EQ(byte, 'Z');
}

TEST_F(Instruments, ABlockOfEveryByteValueComesBackExact) {
  PseudoTerminal terminal;
  const int32_t scope = open(terminal.terminalPath(), "baud=115200");
  std::string data;
  for (int i = 0; i < 100'000; ++i) {
    data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  }
  // The pseudo-terminal holds a few kilobytes: the instrument sends while
  // the library reads.
  std::thread instrument([&] { terminal.send("#6100000" + data + "\n"); });
  std::vector<char> buffer(100'000);
  int32_t length = 0;
  EXPECT_EQ(lib_.readBlock(scope, buffer.data(),
                           static_cast<int32_t>(buffer.size()), &length),
            1)
      << reason(scope);
  instrument.join();
  EXPECT_EQ(length, 100'000);
  EXPECT_TRUE(std::string(buffer.data(), buffer.size()) == data);

  // One whose length lies: 100 announced, 10 sent.
  ASSERT_EQ(lib_.setWait(scope, 300), 1);
  lib_.getLine(scope, buffer.data(), 8, &length); // the LF after the block
  terminal.send("#3100" + std::string(10, 'x'));
  EXPECT_EQ(lib_.readBlock(scope, buffer.data(), 1000, &length), 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(reason(scope), "block: 10 of 100 bytes came within the wait");
}

TEST_F(Instruments, TheTraceNamesEachInstrumentOfABench) {
  char folder[] = "/tmp/vovidi-trace-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bench.log";
  setenv("VOVIDI01_TRACE", path.c_str(), 1);
  const int32_t supply = open(bench("ASRL1::INSTR"));
  const int32_t meter = open(bench("ASRL2::INSTR"));
  EXPECT_EQ(query(supply, "VOLT1 1.000"), "OK");
  EXPECT_EQ(query(meter, "*IDN?"), "ACME,DMM-2,5678,2.0");
  EXPECT_EQ(lib_.close(supply), 1);
  EXPECT_EQ(lib_.close(meter), 1);
  std::ifstream file(path);
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string trace = whole.str();
  const std::string supplyTag = " instrument=" + std::to_string(supply) + " ";
  const std::string meterTag = " instrument=" + std::to_string(meter) + " ";
  EXPECT_NE(trace.find(supplyTag + "VdiPut text=\"VOLT1 1.000\""),
            std::string::npos)
      << trace;
  EXPECT_NE(
      trace.find(meterTag +
                 "VdiGetLine size=256 -> line=19 \"ACME,DMM-2,5678,2.0\""),
      std::string::npos)
      << trace;
  std::remove(path.c_str());
  rmdir(folder);
}

} // namespace
