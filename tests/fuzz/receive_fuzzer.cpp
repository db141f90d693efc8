// Fuzzes the link code over the fake platform against a small model of the
// line rules and their clock. The input scripts what arrives (bytes, pauses
// between them, silences longer than a wait, failing reads) and the calls
// the host makes (SerGetChar, SerGet with any size, SerGetNum, SerPut with
// failing writes). After every call the model and the library must agree on
// what was stored, which bytes were consumed, the status value and the boxes
// shown; the host's buffer must be NUL-terminated within its size and
// untouched around it. The rules hold whether the platform waits beside its
// reads or its reads wait themselves: the input's first bit chooses which,
// so that every script runs once.
//
// One script in eight, chosen by a hash of the whole input, is traced, and
// must agree all the same, each call adding one whole line to the trace. A
// traced script costs three times as much, and its lines reach code that no
// other script does; were it chosen by a bit, the corpus would keep mostly
// traced scripts and the fuzzer would run at their speed. A hash sends one
// mutation in eight of any script through the trace, whichever it came from.
//
// The input, read from the front:
//   two bytes  the first bit: reads that wait themselves; the other 15, N,
//              the number of arrivals (big-endian, at most 300)
//   N tokens   a byte that arrives, or 0xFE then 0 (a silence),
//              1 (a failing read), 2 and P (the bytes after it arrive
//              P * 50 ms later) or anything else (the byte 0xFE itself)
//   calls      at most 64, one byte each, by its value modulo 4:
//              0 SerGetChar; 1 SerGet, the next byte its size as a signed
//              byte; 2 SerGetNum; 3 SerPut, then a length byte (modulo 13),
//              the text, and a byte whose bit 0 fails the line's one write
//              request
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VOVIDI01.h"
#include "link/boxes.h"
#include "link/instrument.h"
#include "link/trace.h"
#include "tests/unit/fake/platform.h"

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

// Enough for every rule (a line cut at 19 bytes, noise over a whole wait with
// pauses between bytes) while each execution stays short: long scripts find
// nothing more, they only make every execution slower.
constexpr int kMostArrivals = 300;
constexpr int kMostCalls = 64;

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

enum class LineEnd { EndByte, Silence, Limit };

struct ExpectedBox {
  const char *text;
  std::string caption;
};

// The boxes the library showed in the call under way, as text and caption.
// Kept from one call and one run to the next, so that their strings keep
// their room and a box costs no allocation; they stay reachable, so no leak
// check takes them for one.
struct ShownBoxes {
  std::vector<std::pair<std::string, std::string>> boxes;
  std::size_t count = 0;
};
ShownBoxes shown;

void recordBox(const char *text, const char *caption) {
  if (shown.count == shown.boxes.size()) {
    shown.boxes.emplace_back();
  }
  shown.boxes[shown.count].first.assign(text);
  shown.boxes[shown.count].second.assign(caption);
  ++shown.count;
}

constexpr int kSilence = -1;
constexpr int kFailingRead = -2;

// A byte, a silence or a failing read, and when it arrives.
struct Token {
  int value;
  std::int64_t atMs;
  bool operator==(const Token &other) const {
    return value == other.value && atMs == other.atMs;
  }
};

// The tokens still to come, taken from the front only.
class TokenQueue {
public:
  void reserve(std::size_t count) { tokens_.reserve(count); }
  void push_back(Token token) { tokens_.push_back(token); }
  bool empty() const { return next_ == tokens_.size(); }
  std::size_t size() const { return tokens_.size() - next_; }
  const Token &front() const { return tokens_[next_]; }
  void pop_front() { ++next_; }

private:
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
};

// What the host would see, worked out from the script alone. Time passes
// only while the library waits: to the next arrival, or to the deadline.
struct Model {
  TokenQueue input;
  // The boxes the call under way should show.
  std::vector<ExpectedBox> boxes;
  int32_t status = 1;
  std::int64_t nowMs = 0;
  // The byte after the stored ones of a cut line, and whether the bytes
  // that come are still that line's.
  std::optional<char> kept;
  bool insideLine = false;

  std::int64_t seconds() const { return nowMs / 1000; }

  void timeout() {
    boxes.push_back(ExpectedBox{kTimedOut, ""});
    status = 0;
  }

  // One byte before the deadline (whole seconds), or none after a time-out.
  // Failing reads cost no time: the next request follows at once.
  bool receive(std::int64_t deadline, char &byte) {
    if (kept) {
      byte = *kept;
      kept.reset();
    } else if (!receiveFromInput(deadline, byte)) {
      return false;
    }
    if (byte == '\r' || byte == '\n') {
      insideLine = false;
    }
    return true;
  }

  bool receiveFromInput(std::int64_t deadline, char &byte) {
    while (!input.empty() && input.front().value == kFailingRead) {
      input.pop_front();
    }
    const std::int64_t deadlineMs = deadline * 1000;
    if (!input.empty() && input.front().value >= 0 &&
        input.front().atMs <= deadlineMs) {
      nowMs = std::max(nowMs, input.front().atMs);
      byte = static_cast<char>(input.front().value);
      input.pop_front();
      return true;
    }
    nowMs = std::max(nowMs, deadlineMs);
    if (!input.empty() && input.front().value == kSilence) {
      input.pop_front();
    }
    timeout();
    return false;
  }

  bool getChar(char &byte) { return receive(seconds() + 10, byte); }

  static bool skipped(char byte) {
    return static_cast<unsigned char>(byte) < 0x20 ||
           static_cast<unsigned char>(byte) >= 0x80;
  }

  // Skipped: any byte 0x00-0x1F or 0x80-0xFF before the first stored one,
  // for as long as the line starts within one wait, unless the line goes on
  // from a cut. Ending: CR or LF (consumed), a time-out, or the byte after a
  // full line (kept for the next call, which goes on with the line).
  LineEnd getLine(std::size_t capacity, std::string &line) {
    line.clear();
    const std::int64_t lineDeadline = seconds() + 10;
    const bool goesOnFromACut = insideLine;
    char byte = 0;
    bool got = receive(lineDeadline, byte);
    while (got && !goesOnFromACut && skipped(byte)) {
      if (seconds() >= lineDeadline) {
        timeout();
        return LineEnd::Silence;
      }
      got = receive(lineDeadline, byte);
    }
    while (got && byte != '\r' && byte != '\n' && line.size() < capacity) {
      line += byte;
      got = getChar(byte);
    }
    if (!got) {
      return LineEnd::Silence;
    }
    if (byte == '\r' || byte == '\n') {
      return LineEnd::EndByte;
    }
    kept = byte;
    insideLine = true;
    return LineEnd::Limit;
  }
};

TokenQueue scriptedInput() {
  TokenQueue tokens;
  tokens.reserve(fake::platform().input.size());
  for (const fake::Arrival &a : fake::platform().input) {
    switch (a.kind) {
    case fake::Arrival::Kind::Byte:
      tokens.push_back(Token{a.byte, a.atMs});
      break;
    case fake::Arrival::Kind::Silence:
      tokens.push_back(Token{kSilence, a.atMs});
      break;
    case fake::Arrival::Kind::FailedRead:
      tokens.push_back(Token{kFailingRead, a.atMs});
      break;
    }
  }
  return tokens;
}

// Both only ever take from the front of the same script, so the same count
// left means the same tokens left.
bool sameInputLeft(const Model &model) {
  const std::deque<fake::Arrival> &left = fake::platform().input;
  if (left.size() != model.input.size()) {
    return false;
  }
  return left.empty() || (left.front().atMs == model.input.front().atMs &&
                          (left.front().kind != fake::Arrival::Kind::Byte ||
                           left.front().byte == model.input.front().value));
}

void callGet(Model &model, int32_t size) {
  // Room for the largest size a script gives, on the stack rather than
  // allocated each call: everything around the buffer must stay as filled,
  // and AddressSanitizer guards what lies beyond the room.
  constexpr std::size_t kGuard = 16;
  constexpr std::size_t kLargest = INT8_MAX;
  char memory[kGuard + kLargest + kGuard];
  const std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
  std::memset(memory, 0xA5, sizeof memory);
  char *buffer = memory + kGuard;
  SerGet(buffer, size);
  for (std::size_t i = 0; i < sizeof memory; ++i) {
    check(memory[i] == '\xA5' || (i >= kGuard && i < kGuard + usable),
          "SerGet wrote outside the buffer");
  }
  if (usable == 0) {
    return;
  }
  check(std::memchr(buffer, '\0', usable) != nullptr, "no NUL in the buffer");
  // The line may hold NUL bytes after its first byte: compare all of it.
  std::string expected;
  (void)model.getLine(usable - 1, expected);
  check(std::memcmp(buffer, expected.data(), expected.size()) == 0 &&
            buffer[expected.size()] == '\0',
        "SerGet stored another line");
}

void callGetNum(Model &model) {
  std::string line;
  const LineEnd end = model.getLine(19, line);
  if (end == LineEnd::Limit) {
    char byte = 0;
    while (model.getChar(byte) && byte != '\r' && byte != '\n') {
    }
  }
  // What the scan and the caption see: the line up to its first NUL byte.
  const std::string text = line.c_str();
  char *scanEnd = nullptr;
  const double expected = std::strtod(text.c_str(), &scanEnd);
  const bool converts = end != LineEnd::Limit && scanEnd != text.c_str();
  double value = -1.0;
  SerGetNum(&value);
  // Hexadecimal text is the one form strtod reads and the library does not.
  if (end != LineEnd::Limit && text.find_first_of("xX") != std::string::npos) {
    model.status = SerOK();
    if (model.status == 0) {
      model.boxes.push_back(ExpectedBox{kConverting, text});
    }
    return;
  }
  model.status = converts ? 1 : 0;
  if (!converts) {
    model.boxes.push_back(ExpectedBox{kConverting, text});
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
  // Texts this short go out with their line end in one request.
  const bool fails = (script.next() & 1) != 0;
  fake::Platform &platform = fake::platform();
  platform.failingWrites.clear();
  platform.writes.clear();
  platform.writeCalls = 0;
  if (fails) {
    platform.failingWrites.insert(1);
  }
  SerPut(text.c_str());
  model.status = fails ? 0 : 1;
  if (fails) {
    model.boxes.push_back(ExpectedBox{kWriting, ""});
  }
  check(fails ? platform.writes.empty()
              : platform.writes.size() == 1 &&
                    platform.writes[0] == text + "\r\n",
        "SerPut wrote other bytes");
}

// Takes `suffix` off the end of `text` where it ends so. Byte by byte
// rather than by memcmp, which the fuzzer intercepts: the harness's own
// comparisons would only crowd its table of compared values.
bool dropSuffix(std::string_view &text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  const std::size_t from = text.size() - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (text[from + i] != suffix[i]) {
      return false;
    }
  }
  text.remove_suffix(suffix.size());
  return true;
}

// The status a trace line ends with, " status=S took=MILLISECONDSms\n";
// none for a line that does not end so.
std::optional<int32_t> statusTraced(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!dropSuffix(line, "ms\n")) {
    return std::nullopt;
  }
  while (!line.empty() && (digit(line.back()) || line.back() == '.')) {
    line.remove_suffix(1);
  }
  if (!dropSuffix(line, " took=")) {
    return std::nullopt;
  }
  int32_t status = 0;
  int32_t scale = 1;
  for (; !line.empty() && digit(line.back()) && scale <= 1000;
       line.remove_suffix(1), scale *= 10) {
    status += (line.back() - '0') * scale;
  }
  if (scale == 1 || !dropSuffix(line, " status=")) {
    return std::nullopt;
  }
  return status;
}

// FNV-1a: cheap beside a run, and no bit of the input steers it.
bool tracedByHash(const uint8_t *bytes, size_t size) {
  std::uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 16777619u;
  }
  return (hash >> 29) == 0;
}

// One run of the script over a platform that waits as given.
void run(const uint8_t *bytes, size_t size, fake::InputWait inputWait) {
  // Each run leaves the fake and the library as loaded (see the end).
  Script script(bytes, size);
  fake::platform().inputWait = inputWait;
  constexpr char kTrace[] = "fuzz.log";
  const bool traced = tracedByHash(bytes, size);
  if (traced) {
    fake::platform().traceVariable = kTrace;
  }
  fake::platform().boxShown = recordBox;
  SerOpen("COM1", "x");
  shown.count = 0;

  const int high = script.next() & 0x7F; // the top bit chose the wait
  const int arrivals = std::min(high * 256 + script.next(), kMostArrivals);
  fake::Platform &platform = fake::platform();
  std::int64_t arrivalMs = platform.elapsedMs;
  for (int i = 0; i < arrivals && !script.done(); ++i) {
    uint8_t token = script.next();
    if (token == kEscape) {
      const uint8_t escaped = script.next();
      if (escaped == 0) {
        platform.silence();
        continue;
      }
      if (escaped == 1) {
        platform.failRead();
        continue;
      }
      if (escaped == 2) {
        constexpr std::int64_t kPauseStepMs = 50;
        arrivalMs += script.next() * kPauseStepMs;
        continue;
      }
    }
    platform.arriveAt(arrivalMs, token);
  }

  Model model;
  model.input = scriptedInput();
  model.status = SerOK();
  model.nowMs = platform.nowMs;
  std::string *trace = nullptr;
  if (traced) {
    trace = &platform.files[kTrace];
    trace->clear();
  }
  for (int calls = 0; calls < kMostCalls && !script.done(); ++calls) {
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
    check(sameInputLeft(model), "another byte was consumed");
    check(platform.nowMs == model.nowMs, "the wait ended at another time");
    check(SerOK() == model.status, "status value");
    check(std::equal(shown.boxes.begin(),
                     shown.boxes.begin() +
                         static_cast<std::ptrdiff_t>(shown.count),
                     model.boxes.begin(), model.boxes.end(),
                     [](const auto &box, const ExpectedBox &expected) {
                       return box.first == expected.text &&
                              box.second == expected.caption;
                     }),
          "boxes");
    shown.count = 0;
    model.boxes.clear();
    if (traced) {
      // The file is emptied after each call, so that it holds what this call
      // added and keeps its room for the next line.
      check(!trace->empty() && trace->find('\n') == trace->size() - 1,
            "not one trace line per call");
      check(statusTraced(*trace) == model.status, "the trace line's status");
      trace->clear();
    }
  }
  // Everything the run made is freed within it, so that libFuzzer never
  // takes the fake's state for a leak and runs the input again to look.
  vovidi::trace::stop();
  vovidi::boxes::forget();
  fake::reset();
  vovidi::serInstrument.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  const bool readsWait = size >= 1 && (bytes[0] & 0x80) != 0;
  run(bytes, size,
      readsWait ? fake::InputWait::InTheRead : fake::InputWait::BesideTheRead);
  return 0;
}
