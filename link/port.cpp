// Opening and closing the port.
#include "link/port.h"

#include <cstring>
#include <optional>
#include <string>

#include "VOVIDI01.h"
#include "devices/network/network_port.h"
#include "devices/port_kind.h"
#include "devices/simulated_instrument.h"
#include "link/boxes.h"
#include "link/exported_call.h"
#include "link/instrument_table.h"
#include "link/line_mode.h"
#include "link/line_refusal.h"
#include "link/messages.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/network.h"
#include "platform/process.h"
#include "platform/serial_port.h"

namespace platform = vovidi::platform;
using vovidi::Instrument;
using vovidi::orEmpty;
using vovidi::serInstrument;

namespace {

constexpr char kAlreadyOpen[] = "already open in this process";

// A serial device is held by one instrument at a time: a second open of
// it within the process would share its input with the first, each reading
// the other's replies. The system's own refusal would name no reason.
platform::Device *openSerialDevice(Instrument &instrument, const char *name,
                                   std::string &why) {
  const std::string held = vovidi::heldDeviceName(name);
  if (!vovidi::holdDevice(held)) {
    why = kAlreadyOpen;
    return nullptr;
  }
  platform::Device *device = platform::openSerialPort(name, why);
  if (device != nullptr) {
    instrument.heldDevice = held;
  } else {
    vovidi::releaseDevice(held);
  }
  return device;
}

// What a network port tells goes into the record of the call that saw it.
class TracedNetworkEvents final : public vovidi::devices::NetworkPortEvents {
public:
  void connected(const std::string &what) override {
    vovidi::trace::resultText("network", what);
  }
  void lost() override {
    vovidi::trace::resultText("reason", platform::kConnectionLost);
  }
};

TracedNetworkEvents tracedNetworkEvents;

// The device a port's name stands for, by its kind. Why it could not be
// had goes to the trace. A network port connects within the open's wait.
platform::Device *openDevice(Instrument &instrument, const char *name,
                             const platform::Deadline &openWait,
                             std::string &why) {
  using vovidi::devices::PortKind;
  platform::Device *device = nullptr;
  switch (vovidi::devices::portKind(name)) {
  case PortKind::Serial:
    device = openSerialDevice(instrument, name, why);
    break;
  case PortKind::Simulated:
    device = vovidi::devices::openSimulatedInstrument(
        vovidi::devices::portAddress(name), why);
    break;
  case PortKind::Socket:
  case PortKind::Rfc2217:
    device = vovidi::devices::openNetworkPort(name, openWait,
                                              tracedNetworkEvents, why);
    break;
  }
  if (device == nullptr && instrument.showsBoxes()) {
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

// What a device came to with a line, and the line it holds now where it
// took one: the line asked for, or the rest of it under the frame it keeps.
struct LineTaken {
  platform::Configured configured;
  std::optional<platform::LineSettings> line;
};

// A port refuses a whole line for one frame it cannot take (a
// pseudo-terminal refuses 7 data bits, and the rate with them): the rest is
// asked for once more, the same way, under the frame the port keeps, so
// that only what it cannot take is left as it was, and the device's own
// record of what its handshake watches follows what it took. The refusal
// then names what the port holds.
template <typename Apply>
LineTaken takeLine(const Apply &apply, const platform::LineSettings &line,
                   platform::LineRefusal &refusal) {
  using platform::Configured;
  const Configured configured = apply(line, refusal);
  if (configured == Configured::Applied) {
    return {configured, line};
  }
  if (configured == Configured::Unusable || !refusal.kept) {
    return {configured, std::nullopt};
  }
  const platform::LineSettings rest =
      platform::withFrameOf(line, *refusal.kept);
  if (rest == line) {
    return {configured, std::nullopt};
  }
  platform::LineRefusal again;
  const Configured retried = apply(rest, again);
  if (retried == Configured::Applied) {
    refusal.kept = rest;
    return {Configured::Refused, rest};
  }
  if (again.kept) {
    refusal.kept = again.kept;
  }
  if (!again.why.empty()) {
    refusal.why = again.why;
  }
  return {retried, std::nullopt};
}

// Whatever was received from the port, and the port itself, go together.
bool releasePort(Instrument &instrument) {
  const bool released = instrument.port->close();
  delete instrument.port;
  instrument.port = nullptr;
  instrument.readsInSlices = false;
  if (!instrument.heldDevice.empty()) {
    vovidi::releaseDevice(instrument.heldDevice);
    instrument.heldDevice.clear();
  }
  instrument.forgetInput();
  return released;
}

// Why a port did not open, in the words a handle's host is given.
std::string openFailure(const char *name, const std::string &why) {
  return std::string("cannot open ") + name + (why.empty() ? "" : ": ") + why;
}

} // namespace

namespace vovidi {

// Every step runs whatever the earlier ones gave. A device that did not open
// cannot take settings, so its failure is always followed by the settings
// box, as the platform itself would answer. A port still open (a macro
// stopped before its SerClose, run again) is released first, quietly:
// nothing else could ever release it, and the same device could never be
// opened again while it is held. A mode string that does not read opens
// nothing: the port would speak a line the host did not ask for.
bool openPort(Instrument &instrument, const char *portName, const char *mode) {
  const char *name = orEmpty(portName);
  releasePortQuietly(instrument);
  PortMode portMode;
  std::string reason;
  if (!parsePortMode(mode, portMode, reason)) {
    // Nothing of an earlier mode outlives a refused one.
    instrument.portMode = PortMode{};
    if (instrument.showsBoxes()) {
      trace::resultText("reason", reason);
    }
    fail(instrument, messages::kBadParameters, name, reason);
    return false;
  }
  if (const char *unfit = modeUnfitForPort(name, portMode)) {
    if (instrument.showsBoxes()) {
      trace::resultText("reason", unfit);
    }
    fail(instrument, messages::kBadParameters, name, unfit);
    return false;
  }
  const std::string asked = formatPortMode(portMode);
  // A handle's wait is always on the steady clock: only the nine keep the
  // calendar's whole seconds, as they always did.
  if (!instrument.showsBoxes() && !portMode.waitMicroseconds) {
    portMode.waitMicroseconds = kWaitSeconds * 1'000'000;
  }
  instrument.portMode = portMode;
  instrument.portName = name;
  // One wait for the whole open: a network port's connection and its
  // negotiation both end within it.
  const platform::Deadline openWait = startWait(instrument);
  std::string why;
  instrument.port = openDevice(instrument, name, openWait, why);
  instrument.readsInSlices = instrument.port != nullptr &&
                             instrument.waitsCanBeCancelled() &&
                             instrument.port->readsWait();
  if (instrument.port == nullptr) {
    fail(instrument, messages::kCantOpen, name, openFailure(name, why));
    if (!instrument.showsBoxes()) {
      // The settings' failure that follows says nothing more.
      return false;
    }
  }
  platform::LineRefusal refusal;
  const LineTaken taken =
      instrument.port != nullptr
          ? takeLine(
                [&instrument, &openWait](const platform::LineSettings &line,
                                         platform::LineRefusal &refused) {
                  return instrument.port->configure(line, openWait, refused);
                },
                portMode.line, refusal)
          : LineTaken{platform::Configured::Refused, std::nullopt};
  const platform::Configured configured = taken.configured;
  const bool applied = configured == platform::Configured::Applied;
  if (taken.line) {
    instrument.portMode.line = *taken.line;
  }
  // A host that carries on after the box must never block without a bound.
  if (configured == platform::Configured::Unusable) {
    (void)releasePort(instrument);
  }
  // Only a mode with settings has a line worth recording: the others are
  // the one line every port had.
  if (applied && mode != nullptr && std::strchr(mode, '=') != nullptr) {
    trace::resultText("line", asked);
  }
  std::string refused;
  if (!applied) {
    refused = lineRefusalReason(portMode.line, asked, refusal);
    // The box names no setting: the trace does, for a device that opened.
    if (instrument.showsBoxes() && instrument.port != nullptr) {
      trace::resultText("reason", refused);
    }
  }
  settle(instrument, applied, messages::kBadParameters, name, refused);
  return applied;
}

namespace {

// What a mode string given to an open port changes: the settings it names,
// the first word 'R' as the handshake it chooses. Each counts as named from
// then on, so that the trace's line shows it.
PortMode changedBy(const PortMode &now, const PortMode &asked) {
  PortMode changed = now;
  if (asked.given.baud) {
    changed.line.baudRate = asked.line.baudRate;
    changed.given.baud = true;
  }
  if (asked.given.frame) {
    changed.line = platform::withFrameOf(changed.line, asked.line);
    changed.given.frame = true;
  }
  if (asked.given.handshake ||
      asked.line.handshake != platform::LineSettings{}.handshake) {
    changed.line.handshake = asked.line.handshake;
    changed.given.handshake = true;
  }
  if (asked.waitMicroseconds) {
    changed.waitMicroseconds = asked.waitMicroseconds;
  }
  if (asked.given.eol) {
    changed.eol = asked.eol;
    changed.given.eol = true;
  }
  return changed;
}

} // namespace

bool changeLine(Instrument &instrument, const char *mode) {
  PortMode asked;
  std::string reason;
  if (mode == nullptr || std::strchr(mode, '=') == nullptr) {
    reason = "line: name the settings to change (baud=, frame=, handshake=, "
             "wait=, eol=)";
  } else if (!parsePortMode(mode, asked, reason)) {
    // The reason says what is wrong with the mode.
  } else if (instrument.port == nullptr) {
    reason = "the port is not open";
  } else if (const char *unfit =
                 modeUnfitForPort(instrument.portName.c_str(), asked)) {
    reason = unfit;
  }
  if (!reason.empty()) {
    fail(instrument, "", "", reason);
    return false;
  }
  const PortMode changed = changedBy(instrument.portMode, asked);
  // A wait or a line ending is the library's own: the port is not asked.
  platform::LineRefusal refusal;
  const platform::Deadline deadline = startWait(instrument);
  const LineTaken taken =
      changed.line == instrument.portMode.line
          ? LineTaken{platform::Configured::Applied, changed.line}
          : takeLine(
                [&instrument, &deadline](const platform::LineSettings &line,
                                         platform::LineRefusal &refused) {
                  return instrument.port->changeLine(line, deadline, refused);
                },
                changed.line, refusal);
  if (taken.configured == platform::Configured::Applied) {
    instrument.portMode = changed;
    trace::resultText("line", formatPortMode(changed));
    return true;
  }
  if (taken.configured == platform::Configured::Unusable) {
    (void)releasePort(instrument);
  }
  // The instrument keeps the line the port took, where it took one; else
  // the one it had, which is the one the device still goes by.
  if (taken.line) {
    instrument.portMode.line = *taken.line;
  }
  fail(instrument, "", "",
       lineRefusalReason(changed.line, formatPortMode(asked), refusal));
  return false;
}

bool closePort(Instrument &instrument) {
  // The release lets the port go whether or not the system agreed.
  const bool wasOpen = instrument.port != nullptr;
  const bool released = wasOpen && releasePort(instrument);
  settle(instrument, released, messages::kProblemClosing, "",
         instrument.showsBoxes() ? ""
         : wasOpen               ? "the system could not release the port"
                                 : "the port is not open");
  return released;
}

void releasePortQuietly(Instrument &instrument) {
  if (instrument.port != nullptr) {
    (void)releasePort(instrument);
  }
}

} // namespace vovidi

void vovidi::releasePortAtUnload() {
  releasePortQuietly(serInstrument);
  serInstrument.reset();
  // A handle whose call is still under way on another thread keeps its
  // port: the unload must not wait for it.
  retireAllInstruments([](Instrument &instrument) {
    if (instrument.turn.tryTake()) {
      releasePortQuietly(instrument);
      instrument.turn.giveBack();
    }
  });
  trace::stop();
  boxes::forget();
}

extern "C" {

void VOVIDI_CALL SerOpen(const char *portName, const char *mode) {
  vovidi::ExportedCall call("SerOpen");
  call.text("port", portName).text("mode", mode);
  (void)vovidi::openPort(serInstrument, portName, mode);
}

void VOVIDI_CALL SerClose(void) {
  const vovidi::ExportedCall call("SerClose");
  (void)vovidi::closePort(serInstrument);
}

} // extern "C"
