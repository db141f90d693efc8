// The simulated instrument as a device: the module's engine at the far end
// of a line that keeps the serial port's rules. Where the handshake watches
// DSR, output is held while it is off and input that arrives while it is
// off is dropped; with RTS/CTS handshake output is held while CTS is off.
// The bytes cross at the chosen line's pace; reads return at once and the
// waits sleep until the next byte crosses.
#include "devices/simulated_instrument.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/simulation_module.h"

namespace vovidi::devices {

using platform::Configured;
using platform::Deadline;
using platform::Device;
using platform::sleepAtMost;
using platform::steadyNanoseconds;

namespace {

// A wait with nothing on its way looks again this often, and so never
// oversleeps a line coming back by more.
constexpr std::int64_t kLongestNap = 10'000'000;

constexpr unsigned kDsr = 1;
constexpr unsigned kCts = 2;

class SimulatedInstrument final : public Device {
public:
  SimulatedInstrument(const platform::SimulationModule &module,
                      VovidiSimInstrument *instrument)
      : module_(module), instrument_(instrument) {}

  // With no modem lines to raise, a line set at the open is one changed.
  Configured configure(const platform::LineSettings &line,
                       const Deadline &deadline,
                       platform::LineRefusal &refusal) override {
    return changeLine(line, deadline, refusal);
  }

  Configured changeLine(const platform::LineSettings &line, const Deadline &,
                        platform::LineRefusal &) override {
    watchesDsr_ = platform::watchesDsr(line.handshake);
    watchesCts_ = platform::usesRtsCts(line.handshake);
    module_.setLine(instrument_, line.baudRate,
                    platform::halfBitsPerByte(line));
    return Configured::Applied;
  }

  // The simulated instrument has a line of bytes and nothing beside it.
  bool gone() const override { return false; }
  bool readsWait() const override { return false; }
  bool hasModemLines() const override { return false; }
  bool setModemLine(platform::ModemLine, bool, const Deadline &,
                    std::string &why) override {
    why = platform::kNoModemLines;
    return false;
  }
  bool setBreak(bool, const Deadline &, std::string &why) override {
    why = platform::kNoModemLines;
    return false;
  }

  std::optional<unsigned char> readByte(const Deadline &) override {
    const std::int64_t now = steadyNanoseconds();
    unsigned char byte = 0;
    if (watchesDsr_ && (module_.lines(instrument_, now) & kDsr) == 0) {
      while (module_.receive(instrument_, &byte, 1, now) == 1) {
      }
      return std::nullopt;
    }
    if (module_.receive(instrument_, &byte, 1, now) == 1) {
      return byte;
    }
    return std::nullopt;
  }

  void waitForInput(const Deadline &deadline) override { nap(deadline); }

  std::optional<std::size_t> writeSome(const unsigned char *bytes,
                                       std::size_t length,
                                       const Deadline &) override {
    const std::int64_t now = steadyNanoseconds();
    if (!takesOutput(now)) {
      return 0;
    }
    module_.send(instrument_, bytes, length, now);
    return length;
  }

  void waitForOutput(const Deadline &deadline) override { nap(deadline); }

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
    return (!watchesDsr_ || (lines & kDsr) != 0) &&
           (!watchesCts_ || (lines & kCts) != 0);
  }

  // Until the next byte crosses or a line changes, at most a short nap.
  void nap(const Deadline &deadline) {
    const std::int64_t now = steadyNanoseconds();
    const std::int64_t next = module_.nextChange(instrument_, now);
    const std::int64_t wait =
        next < 0 ? kLongestNap : std::min(next - now, kLongestNap);
    if (wait > 0 && !deadline.hasPassed()) {
      sleepAtMost(wait, deadline);
    }
  }

  const platform::SimulationModule &module_;
  VovidiSimInstrument *instrument_;
  bool watchesDsr_ = true;
  bool watchesCts_ = false;
};

} // namespace

Device *openSimulatedInstrument(const char *description, std::string &why) {
  const platform::SimulationModule *module = platform::simulationModule(why);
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

} // namespace vovidi::devices
