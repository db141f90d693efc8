// The handle interface's line controls (VOVIDI01_instruments.h): DTR, RTS,
// a break, and a line changed in place, on an instrument that is open.
#include <string>

#include "VOVIDI01_instruments.h"
#include "devices/port_kind.h"
#include "link/handle_call.h"
#include "link/port.h"
#include "link/status.h"
#include "link/wait.h"
#include "platform/clock.h"

using vovidi::Instrument;
using vovidi::InstrumentCall;
using vovidi::onInstrument;

namespace {

inline constexpr std::int32_t kLongestBreakMs = 10'000;

// Why the port cannot set a modem line or send a break, if it cannot: it
// is not open, or has no lines (a pseudo-terminal would take a break
// request and do nothing with it). The one check, before any request: a
// port named by a kind's prefix says which kind, as a serial port that
// has none is most likely a pseudo-terminal.
std::string whyNoLineControl(const Instrument &instrument) {
  if (instrument.port == nullptr) {
    return "the port is not open";
  }
  if (instrument.port->hasModemLines()) {
    return {};
  }
  std::string why = vovidi::platform::kNoModemLines;
  if (const vovidi::devices::PortPrefix *prefix =
          vovidi::devices::portPrefix(instrument.portName.c_str())) {
    why = why + " (a " + prefix->prefix + " port)";
  }
  return why;
}

// A line the handshake drives is not the host's to set: Windows refuses
// it, and where the system would take it, the handshake's next turn would
// undo it.
const char *drivenByHandshake(const Instrument &instrument,
                              vovidi::platform::ModemLine line) {
  using vovidi::platform::ModemLine;
  const vovidi::platform::Handshake handshake =
      instrument.portMode.line.handshake;
  if (line == ModemLine::Dtr && vovidi::platform::watchesDsr(handshake)) {
    return "DTR belongs to the handshake (dsr): change the line to "
           "handshake=none or handshake=cts to set it";
  }
  if (line == ModemLine::Rts && vovidi::platform::usesRtsCts(handshake)) {
    return "RTS belongs to the handshake (cts): change the line to "
           "handshake=none or handshake=dsr to set it";
  }
  return nullptr;
}

bool setModemLine(Instrument &instrument, InstrumentCall &call,
                  vovidi::platform::ModemLine line, std::int32_t on) {
  call.number("on", on);
  std::string why = whyNoLineControl(instrument);
  if (why.empty()) {
    if (const char *driven = drivenByHandshake(instrument, line)) {
      why = driven;
    } else if (instrument.port->setModemLine(
                   line, on != 0, vovidi::startWait(instrument), why)) {
      return true;
    }
  }
  vovidi::fail(instrument, "", "", why);
  return false;
}

// Holds the break as long as asked, or until a cancel, in the slices a
// read's wait sleeps in, so that a VdiClose does not wait behind it. The
// line is let go of whatever came before: a port left in the break state
// would send nothing more, and a device server that did not confirm the
// start may have begun it all the same. The first failure is the reason.
bool holdBreak(Instrument &instrument, std::int32_t milliseconds,
               std::string &why) {
  vovidi::platform::Device &port = *instrument.port;
  bool held = port.setBreak(true, vovidi::startWait(instrument), why);
  if (held &&
      !vovidi::sleepUnlessCancelled(
          instrument, vovidi::platform::Deadline::afterSteadyMicroseconds(
                          static_cast<std::int64_t>(milliseconds) * 1000))) {
    why = vovidi::kCancelled;
    held = false;
  }
  std::string whyNotLetGo;
  if (!port.setBreak(false, vovidi::startWait(instrument), whyNotLetGo) &&
      held) {
    why = whyNotLetGo;
    held = false;
  }
  return held;
}

} // namespace

extern "C" {

int32_t VOVIDI_CALL VdiSetDtr(int32_t handle, int32_t on) {
  return onInstrument(
      "VdiSetDtr", handle, [on](Instrument &instrument, InstrumentCall &call) {
        return setModemLine(instrument, call, vovidi::platform::ModemLine::Dtr,
                            on);
      });
}

int32_t VOVIDI_CALL VdiSetRts(int32_t handle, int32_t on) {
  return onInstrument(
      "VdiSetRts", handle, [on](Instrument &instrument, InstrumentCall &call) {
        return setModemLine(instrument, call, vovidi::platform::ModemLine::Rts,
                            on);
      });
}

int32_t VOVIDI_CALL VdiBreak(int32_t handle, int32_t milliseconds) {
  return onInstrument(
      "VdiBreak", handle,
      [milliseconds](Instrument &instrument, InstrumentCall &call) {
        call.number("milliseconds", milliseconds);
        std::string why;
        if (milliseconds < 1 || milliseconds > kLongestBreakMs) {
          why = "break: " + std::to_string(milliseconds) +
                " ms is not within 1 to " + std::to_string(kLongestBreakMs);
        } else if (why = whyNoLineControl(instrument);
                   why.empty() && holdBreak(instrument, milliseconds, why)) {
          return true;
        }
        vovidi::fail(instrument, "", "", why);
        return false;
      });
}

int32_t VOVIDI_CALL VdiSetLine(int32_t handle, const char *mode) {
  return onInstrument("VdiSetLine", handle,
                      [mode](Instrument &instrument, InstrumentCall &call) {
                        call.text("mode", mode);
                        return vovidi::changeLine(instrument, mode);
                      });
}

} // extern "C"
