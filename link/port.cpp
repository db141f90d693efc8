// Opening and closing the port.
#include <string>

#include "VOVIDI01.h"
#include "host/process.h"
#include "host/serial_port.h"
#include "host/simulated_instrument.h"
#include "link/boxes.h"
#include "link/exported_call.h"
#include "link/library_state.h"
#include "link/messages.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;
using vovidi::orEmpty;

namespace {

// The device a port's name stands for: a simulated instrument for a name
// that begins with "sim:", else a serial port. Why a simulated one could
// not be had goes to the trace.
platform::Device *openDevice(const char *name) {
  if (!platform::isSimulatedPort(name)) {
    return platform::openSerialPort(name);
  }
  std::string why;
  platform::Device *device = platform::openSimulatedInstrument(
      name + sizeof platform::kSimulatedPortPrefix - 1, why);
  if (device == nullptr) {
    vovidi::trace::resultText("reason", why);
  }
  return device;
}

// Only the first byte of the mode string counts.
bool isRtsCtsMode(const char *mode) { return mode[0] == 'r' || mode[0] == 'R'; }

// Whatever was received from the port, and the port itself, go together.
bool releasePort() {
  const bool released = libraryState.port->close();
  delete libraryState.port;
  libraryState.port = nullptr;
  libraryState.forgetInput();
  return released;
}

} // namespace

void vovidi::releasePortAtUnload() {
  if (libraryState.port != nullptr) {
    (void)releasePort();
  }
  libraryState.reset();
  vovidi::trace::stop();
  vovidi::boxes::forget();
}

extern "C" {

// Every step runs whatever the earlier ones gave. A device that did not open
// cannot take settings, so its failure is always followed by the settings
// box, as the platform itself would answer. A port still open (a macro
// stopped before its SerClose, run again) is released first, quietly:
// nothing else could ever release it, and the same device could never be
// opened again while it is held.
void VOVIDI_CALL SerOpen(const char *portName, const char *mode) {
  vovidi::ExportedCall call("SerOpen");
  call.text("port", portName).text("mode", mode);
  const char *name = orEmpty(portName);
  if (libraryState.port != nullptr) {
    (void)releasePort();
  }
  libraryState.port = openDevice(name);
  if (libraryState.port == nullptr) {
    vovidi::fail(vovidi::messages::kCantOpen, name);
  }
  const platform::Configured configured =
      libraryState.port != nullptr
          ? libraryState.port->configure(isRtsCtsMode(orEmpty(mode)))
          : platform::Configured::Refused;
  // A host that carries on after the box must never block without a bound.
  if (configured == platform::Configured::Unusable) {
    (void)releasePort();
  }
  vovidi::settle(configured == platform::Configured::Applied,
                 vovidi::messages::kBadParameters, name);
}

void VOVIDI_CALL SerClose(void) {
  const vovidi::ExportedCall call("SerClose");
  const bool released = libraryState.port != nullptr && releasePort();
  vovidi::settle(released, vovidi::messages::kProblemClosing);
}

} // extern "C"
