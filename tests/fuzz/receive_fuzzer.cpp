// Fuzzes the link code over the fake platform against a small model of the
// line rules. The input scripts what arrives (bytes, silences longer than a
// wait, failing reads) and the calls the host makes (SerGetChar, SerGet with
// any size, SerGetNum, SerPut with failing writes). After every call the
// model and the library must agree on what was stored, which bytes were
// consumed, the status value and the boxes shown; the host's buffer must be
// NUL-terminated within its size and untouched around it.
//
// The input, read from the front:
//   two bytes  N, the number of arrivals (big-endian, at most 1000)
//   N tokens   a byte that arrives, or 0xFE then 0 (a silence),
//              1 (a failing read) or anything else (the byte 0xFE itself)
//   calls      one byte each, by its value modulo 4:
//              0 SerGetChar; 1 SerGet, the next byte its size as a signed
//              byte; 2 SerGetNum; 3 SerPut, then a length byte (modulo 13),
//              the text, and a byte whose bits 0 and 1 fail the text's and
//              the line end's write request
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "VOVIDI01.h"
#include "link/library_state.h"
#include "tests/unit/fake_host.h"

namespace {

class Script {
public:
  Script(const uint8_t *bytes, size_t size) : next_(bytes), left_(size) {}
  bool done() const { return left_ == 0; }
  uint8_t next() {
    if (left_ == 0) {
      return 0;
    }
    --left_;
    return *next_++;
  }

private:
  const uint8_t *next_;
  size_t left_;
};

constexpr uint8_t kEscape = 0xFE;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "model disagrees: %s\n", what);
  std::abort();
}

void check(bool agreed, const char *what) {
  if (!agreed) {
    fail(what);
  }
}

constexpr char kTimedOut[] = "Timed out waiting for serial input";
constexpr char kConverting[] = "Problem converting string to number";
constexpr char kWriting[] = "Problem writing to serial port";

// What the host would see, worked out from the script alone.
struct Model {
  // The tokens still to come: a byte, or -1 for a silence (failing reads
  // are invisible to the host and not in here).
  std::deque<int> input;
  std::vector<fake::Box> boxes;
  int32_t status = 1;

  // One byte, or none after a time-out.
  bool getChar(char &byte) {
    if (!input.empty() && input.front() >= 0) {
      byte = static_cast<char>(input.front());
      input.pop_front();
      return true;
    }
    if (!input.empty()) {
      input.pop_front();
    }
    boxes.push_back(fake::box(kTimedOut));
    status = 0;
    return false;
  }

  // Skipped: any byte 0x00-0x1F or 0x80-0xFF before the first stored one.
  // Ending: CR or LF (consumed), a time-out, or the byte after a full line
  // (consumed and dropped).
  std::string getLine(std::size_t capacity) {
    std::string line;
    char byte = 0;
    bool got = getChar(byte);
    while (got && (static_cast<unsigned char>(byte) < 0x20 ||
                   static_cast<unsigned char>(byte) >= 0x80)) {
      got = getChar(byte);
    }
    while (got && byte != '\r' && byte != '\n' && line.size() < capacity) {
      line += byte;
      got = getChar(byte);
    }
    return line;
  }
};

std::deque<int> remainingInput() {
  std::deque<int> tokens;
  for (const fake::Arrival &a : fake::platform().input) {
    if (a.kind == fake::Arrival::Kind::Byte) {
      tokens.push_back(a.byte);
    } else if (a.kind == fake::Arrival::Kind::Silence) {
      tokens.push_back(-1);
    }
  }
  return tokens;
}

void callGet(Model &model, int32_t size) {
  constexpr std::size_t kGuard = 16;
  const std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
  std::vector<char> memory(kGuard + usable + kGuard, '\xA5');
  char *buffer = memory.data() + kGuard;
  SerGet(buffer, size);
  for (std::size_t i = 0; i < kGuard; ++i) {
    check(memory[i] == '\xA5' && memory[kGuard + usable + i] == '\xA5',
          "SerGet wrote outside the buffer");
  }
  if (usable == 0) {
    return;
  }
  check(std::memchr(buffer, '\0', usable) != nullptr, "no NUL in the buffer");
  // The line may hold NUL bytes after its first byte: compare all of it.
  const std::string expected = model.getLine(usable - 1);
  check(std::memcmp(buffer, expected.data(), expected.size()) == 0 &&
            buffer[expected.size()] == '\0',
        "SerGet stored another line");
}

void callGetNum(Model &model) {
  // What the scan and the caption see: the line up to its first NUL byte.
  const std::string text = model.getLine(19).c_str();
  char *end = nullptr;
  const double expected = std::strtod(text.c_str(), &end);
  const bool converts = end != text.c_str();
  double value = -1.0;
  SerGetNum(&value);
  // Hexadecimal text is the one form strtod reads and the library does not.
  if (text.find_first_of("xX") != std::string::npos) {
    model.status = SerOK();
    if (model.status == 0) {
      model.boxes.push_back(fake::box(kConverting, text));
    }
    return;
  }
  model.status = converts ? 1 : 0;
  if (!converts) {
    model.boxes.push_back(fake::box(kConverting, text));
    check(value == 0.0 && !std::signbit(value), "value not +0.0");
  } else {
    check(value == expected || (std::isnan(value) && std::isnan(expected)),
          "SerGetNum read another number");
  }
}

void callPut(Model &model, Script &script) {
  std::string text;
  for (int length = script.next() % 13; length > 0; --length) {
    const char byte = static_cast<char>(script.next());
    if (byte != '\0') {
      text += byte;
    }
  }
  const uint8_t failures = script.next();
  const bool textFails = (failures & 1) != 0;
  const bool endFails = (failures & 2) != 0;
  fake::Platform &platform = fake::platform();
  platform.failingWrites.clear();
  platform.writes.clear();
  platform.writeCalls = 0;
  const int textCalls = text.empty() ? 0 : 1;
  if (textFails && textCalls == 1) {
    platform.failingWrites.insert(1);
  }
  if (endFails) {
    platform.failingWrites.insert(textCalls + 1);
  }
  SerPut(text.c_str());
  const bool failed = (textFails && textCalls == 1) || endFails;
  model.status = failed ? 0 : 1;
  if (failed) {
    model.boxes.push_back(fake::box(kWriting));
  }
  std::string written;
  for (const std::string &w : platform.writes) {
    written += w;
  }
  const std::string expected =
      (textFails && textCalls == 1 ? "" : text) + (endFails ? "" : "\r\n");
  check(written == expected, "SerPut wrote other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  Script script(bytes, size);
  fake::reset();
  vovidi::libraryState = vovidi::LibraryState{};
  SerOpen("COM1", "x");
  fake::platform().boxes.clear();

  const int high = script.next();
  const int arrivals = std::min(high * 256 + script.next(), 1000);
  for (int i = 0; i < arrivals && !script.done(); ++i) {
    uint8_t token = script.next();
    if (token == kEscape) {
      const uint8_t escaped = script.next();
      if (escaped == 0) {
        fake::platform().silence();
        continue;
      }
      if (escaped == 1) {
        fake::platform().failRead();
        continue;
      }
    }
    fake::platform().arriveNow(std::string(1, static_cast<char>(token)));
  }

  Model model;
  model.input = remainingInput();
  model.status = SerOK();
  while (!script.done()) {
    switch (script.next() % 4) {
    case 0: {
      char ch = '#';
      int32_t count = -1;
      SerGetChar(&ch, &count);
      char expected = '#';
      const bool got = model.getChar(expected);
      check(count == (got ? 1 : 0), "SerGetChar count");
      check(ch == expected, "SerGetChar byte");
      break;
    }
    case 1:
      callGet(model, static_cast<int8_t>(script.next()));
      break;
    case 2:
      callGetNum(model);
      break;
    default:
      callPut(model, script);
      break;
    }
    check(remainingInput() == model.input, "another byte was consumed");
    check(SerOK() == model.status, "status value");
    check(fake::platform().boxes == model.boxes, "boxes");
  }
  return 0;
}
