// The simulated instrument as a device: the module's engine at the far end
// of a line that keeps the serial port's rules. Output is held while DSR is
// off, or CTS in RTS/CTS mode; input that arrives while DSR is off is
// dropped; reads return at once and the waits sleep until the next byte
// crosses.
#include "host/simulated_instrument.h"

#include <algorithm>

#include "host/process.h"
#include "host/simulation_module.h"

namespace vovidi::platform {

namespace {

// A wait with nothing on its way looks again this often, and so never
// oversleeps a line coming back by more.
constexpr std::int64_t kLongestNap = 10'000'000;

constexpr unsigned kDsr = 1;
constexpr unsigned kCts = 2;

class SimulatedInstrument final : public Device {
public:
  SimulatedInstrument(const SimulationModule &module,
                      VovidiSimInstrument *instrument)
      : module_(module), instrument_(instrument) {}

  Configured configure(bool rtsCtsMode) override {
    rtsCtsMode_ = rtsCtsMode;
    return Configured::Applied;
  }

  std::optional<unsigned char> readByte(std::int64_t) override {
    const std::int64_t now = steadyNanoseconds();
    unsigned char byte = 0;
    if ((module_.lines(instrument_, now) & kDsr) == 0) {
      while (module_.receive(instrument_, &byte, 1, now) == 1) {
      }
      return std::nullopt;
    }
    if (module_.receive(instrument_, &byte, 1, now) == 1) {
      return byte;
    }
    return std::nullopt;
  }

  void waitForInput(std::int64_t deadline) override { nap(deadline); }

  std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                       std::size_t length,
                                       std::int64_t) override {
    const std::int64_t now = steadyNanoseconds();
    if (!takesOutput(now)) {
      return 0;
    }
    module_.send(instrument_, bytes, length, now);
    return length;
  }

  void waitForOutput(std::int64_t deadline) override { nap(deadline); }

  // What was handed over is on the line already, as bytes a UART has sent.
  void abandonOutput() override {}

  bool close() override {
    module_.close(instrument_);
    instrument_ = nullptr;
    return true;
  }

private:
  bool takesOutput(std::int64_t now) const {
    const unsigned lines = module_.lines(instrument_, now);
    return (lines & kDsr) != 0 && (!rtsCtsMode_ || (lines & kCts) != 0);
  }

  // Until the next byte crosses or a line changes, at most a short nap.
  void nap(std::int64_t deadline) {
    const std::int64_t now = steadyNanoseconds();
    const std::int64_t next = module_.nextChange(instrument_, now);
    const std::int64_t wait =
        next < 0 ? kLongestNap : std::min(next - now, kLongestNap);
    if (wait > 0 && calendarSeconds() < deadline) {
      sleepAtMost(wait, deadline);
    }
  }

  const SimulationModule &module_;
  VovidiSimInstrument *instrument_;
  bool rtsCtsMode_ = false;
};

} // namespace

Device *openSimulatedInstrument(const char *description, std::string &why) {
  const SimulationModule *module = simulationModule(why);
  if (module == nullptr) {
    return nullptr;
  }
  char reason[512] = {};
  VovidiSimInstrument *instrument =
      module->open(description, steadyNanoseconds(), reason, sizeof reason);
  if (instrument == nullptr) {
    why = reason;
    return nullptr;
  }
  return new SimulatedInstrument(*module, instrument);
}

} // namespace vovidi::platform
