// The handle interface's line controls (VOVIDI01_instruments.h): DTR, RTS,
// a break, and a line changed in place, on an instrument that is open.
#include <string>

#include "VOVIDI01_instruments.h"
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

// A line the handshake drives is not the host's to set: Windows refuses
// it, and where the system would take it, the handshake's next turn would
// undo it. A port with no lines at all says so itself.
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

bool setLine(Instrument &instrument, InstrumentCall &call,
             vovidi::platform::ModemLine line, std::int32_t on) {
  call.number("on", on);
  std::string why;
  if (instrument.port == nullptr) {
    why = "the port is not open";
  } else if (const char *driven = instrument.port->hasModemLines()
                                      ? drivenByHandshake(instrument, line)
                                      : nullptr) {
    why = driven;
  } else if (instrument.port->setModemLine(
                 line, on != 0, vovidi::startWait(instrument), why)) {
    return true;
  }
  vovidi::fail(instrument, "", "", why);
  return false;
}

} // namespace

extern "C" {

int32_t VOVIDI_CALL VdiSetDtr(int32_t handle, int32_t on) {
  return onInstrument(
      "VdiSetDtr", handle, [on](Instrument &instrument, InstrumentCall &call) {
        return setLine(instrument, call, vovidi::platform::ModemLine::Dtr, on);
      });
}

int32_t VOVIDI_CALL VdiSetRts(int32_t handle, int32_t on) {
  return onInstrument(
      "VdiSetRts", handle, [on](Instrument &instrument, InstrumentCall &call) {
        return setLine(instrument, call, vovidi::platform::ModemLine::Rts, on);
      });
}

// The line is let go of whatever the break's start said: a port left in
// the break state would send nothing more.
int32_t VOVIDI_CALL VdiBreak(int32_t handle, int32_t milliseconds) {
  return onInstrument(
      "VdiBreak", handle,
      [milliseconds](Instrument &instrument, InstrumentCall &call) {
        call.number("milliseconds", milliseconds);
        std::string why;
        if (milliseconds < 1 || milliseconds > kLongestBreakMs) {
          why = "break: " + std::to_string(milliseconds) +
                " ms is not within 1 to 10000";
        } else if (instrument.port == nullptr) {
          why = "the port is not open";
        } else if (instrument.port->setBreak(
                       true, vovidi::startWait(instrument), why)) {
          vovidi::platform::sleepTowards(
              vovidi::platform::Deadline::afterSteadyMicroseconds(
                  static_cast<std::int64_t>(milliseconds) * 1000));
          if (instrument.port->setBreak(false, vovidi::startWait(instrument),
                                        why)) {
            return true;
          }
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
