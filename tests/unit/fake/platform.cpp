// The fake's script and record, and the time it moves on.
#include "tests/unit/fake/platform.h"

#include <algorithm>

namespace fake {

namespace {
Platform current;
} // namespace

Platform &platform() { return current; }

// Assigns over the same object, so references taken from platform() earlier stay valid and see the
// fresh script.
void reset() {
  closeLeftOpen();
  current = Platform{};
}

// Moves both clocks, then applies the steps now due to the calendar alone: advancing 500 ms over a
// step of +2000 adds 500 to elapsedMs and 2500 to nowMs.
void Platform::advance(std::int64_t ms) {
  nowMs += ms;
  elapsedMs += ms;
  for (ClockStep &step : clockSteps) {
    if (step.stepMs != 0 && elapsedMs >= step.atElapsedMs) {
      nowMs += step.stepMs;
      // Zero marks the step as done, for later advances and for nextClockStep.
      step.stepMs = 0;
    }
  }
  // Called once both clocks are settled, and not for a wait of zero.
  if (meanwhile && ms > 0) {
    meanwhile(elapsedMs);
  }
}

void Platform::arriveNow(const std::string &bytes) {
  arriveAt(elapsedMs, bytes);
}

void Platform::arriveAt(std::int64_t atMs, const std::string &bytes) {
  for (const char c : bytes) {
    arriveAt(atMs, static_cast<unsigned char>(c));
  }
}

void Platform::arriveAt(std::int64_t atMs, unsigned char byte) {
  input.push_back(Arrival{atMs, byte});
}

void Platform::silence() {
  input.push_back(Arrival{elapsedMs, 0, Arrival::Kind::Silence});
}

void Platform::failRead() {
  input.push_back(Arrival{elapsedMs, 0, Arrival::Kind::FailedRead});
}

std::int64_t Platform::nextClockStep(std::int64_t until) const {
  for (const ClockStep &step : clockSteps) {
    // The steps may stand in any order, as the smallest time wins.
    if (step.stepMs != 0 && step.atElapsedMs > elapsedMs) {
      until = std::min(until, step.atElapsedMs);
    }
  }
  return until;
}

std::string Platform::bytesLeft() const {
  std::string left;
  for (const Arrival &a : input) {
    if (a.kind == Arrival::Kind::Byte) {
      left += static_cast<char>(a.byte);
    }
  }
  return left;
}

} // namespace fake
