// Opening and closing the port.
#include <cstring>
#include <string>

#include "VOVIDI01.h"
#include "devices/network/network_port.h"
#include "devices/port_kind.h"
#include "devices/simulated_instrument.h"
#include "link/boxes.h"
#include "link/exported_call.h"
#include "link/library_state.h"
#include "link/line_mode.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/serial_port.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;
using vovidi::orEmpty;

namespace {

// What a network port tells goes into the record of the call that saw it.
class TracedNetworkEvents final : public vovidi::devices::NetworkPortEvents {
public:
  void connected(const std::string &what) override {
    vovidi::trace::resultText("network", what);
  }
  void refused(const std::string &why) override {
    vovidi::trace::resultText("reason", why);
  }
  void lost() override {
    vovidi::trace::resultText("reason", platform::kConnectionLost);
  }
};

TracedNetworkEvents tracedNetworkEvents;

// The device a port's name stands for, by its kind. Why it could not be
// had goes to the trace. A network port connects within the open's wait.
platform::Device *openDevice(const char *name) {
  using vovidi::devices::PortKind;
  std::string why;
  platform::Device *device = nullptr;
  switch (vovidi::devices::portKind(name)) {
  case PortKind::Serial:
    device = platform::openSerialPort(name, why);
    break;
  case PortKind::Simulated:
    device = vovidi::devices::openSimulatedInstrument(
        vovidi::devices::portAddress(name), why);
    break;
  case PortKind::Socket:
  case PortKind::Rfc2217: {
    const platform::Deadline openWait = vovidi::startWait();
    device = vovidi::devices::openNetworkPort(name, openWait,
                                              tracedNetworkEvents, why);
    break;
  }
  }
  if (device == nullptr) {
    vovidi::trace::resultText("reason", why);
  }
  return device;
}

// A raw network port carries bytes and no line: a mode that sets the
// baud rate, the frame or a handshake would be a promise nothing keeps.
const char *modeUnfitForPort(const char *name, const vovidi::PortMode &mode) {
  const bool setsLine = mode.given.baud || mode.given.frame ||
                        (mode.given.handshake &&
                         mode.line.handshake != platform::Handshake::None);
  return vovidi::devices::portKind(name) == vovidi::devices::PortKind::Socket &&
                 setsLine
             ? "mode: a socket:// port has no line to set (baud, frame, "
               "handshake)"
             : nullptr;
}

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
// opened again while it is held. A mode string that does not read opens
// nothing: the port would speak a line the host did not ask for.
void VOVIDI_CALL SerOpen(const char *portName, const char *mode) {
  vovidi::ExportedCall call("SerOpen");
  call.text("port", portName).text("mode", mode);
  const char *name = orEmpty(portName);
  if (libraryState.port != nullptr) {
    (void)releasePort();
  }
  vovidi::PortMode portMode;
  std::string reason;
  if (!vovidi::parsePortMode(mode, portMode, reason)) {
    // Nothing of an earlier mode outlives a refused one.
    libraryState.portMode = vovidi::PortMode{};
    vovidi::trace::resultText("reason", reason);
    vovidi::fail(vovidi::messages::kBadParameters, name);
    return;
  }
  if (const char *unfit = modeUnfitForPort(name, portMode)) {
    vovidi::trace::resultText("reason", unfit);
    vovidi::fail(vovidi::messages::kBadParameters, name);
    return;
  }
  libraryState.portMode = portMode;
  libraryState.port = openDevice(name);
  if (libraryState.port == nullptr) {
    vovidi::fail(vovidi::messages::kCantOpen, name);
  }
  const platform::Configured configured =
      libraryState.port != nullptr ? libraryState.port->configure(portMode.line)
                                   : platform::Configured::Refused;
  // A host that carries on after the box must never block without a bound.
  if (configured == platform::Configured::Unusable) {
    (void)releasePort();
  }
  // Only a mode with settings has a line worth recording: the others are
  // the one line every port had.
  if (configured == platform::Configured::Applied && mode != nullptr &&
      std::strchr(mode, '=') != nullptr) {
    vovidi::trace::resultText("line", vovidi::formatPortMode(portMode));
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
