// An instrument's state, and the one of the nine Ser functions.
#include "link/instrument.h"

#include "link/instrument_table.h"

namespace vovidi {

Instrument &serInstrument = *new Instrument;

void Instrument::setReason(std::string_view reason) {
  const platform::Holding holding(reasonLock_);
  try {
    // Copying the text can run out of memory; the reason is then left empty rather than half
    // written.
    reason_.assign(reason);
  } catch (...) {
    reason_.clear();
  }
  hasReason_ = !reason_.empty();
}

// Returns a copy, as another thread may replace reason_ once the lock is let go.
std::string Instrument::reason() {
  const platform::Holding holding(reasonLock_);
  return reason_;
}

// Leaves handle alone; addInstrument gives the new one afterwards.
void Instrument::reset() {
  port = nullptr;
  portName.clear();
  readsInSlices = false;
  if (!heldDevice.empty()) {
    releaseDevice(heldDevice);
    heldDevice.clear();
  }
  portMode = PortMode{};
  forgetInput();
  status = 0;
  cancelRequested = false;
  setReason("");
}

} // namespace vovidi
