// How every exported call but SerOK, VdiStatus, VdiReason, VdiCancel and
// VdiVersion begins and ends: it takes its instrument's turn, then opens its
// record in the trace; the record is written, then the turn given back. And
// how it takes the host's strings.
#pragma once

#include "link/boxes.h"
#include "link/instrument.h"
#include "link/trace.h"
#include "platform/process.h"

namespace vovidi {

// Held for the whole of every call of the nine but SerOK, so that a host
// that calls from several threads gets one call after the other, never a
// port closed under a read. The first one reads the box policy.
class CallTurn {
public:
  CallTurn() {
    platform::beginCall();
    boxes::readSettingAtFirstCall();
  }
  ~CallTurn() { platform::endCall(); }
  CallTurn(const CallTurn &) = delete;
  CallTurn &operator=(const CallTurn &) = delete;
};

// A null string from the host counts as the empty string, in every
// argument of every call.
inline const char *orEmpty(const char *text) {
  return text != nullptr ? text : "";
}

// The turn comes first, as a base, so that it is taken before the record
// opens and given back after the line is written. Held by name for the
// whole call, with its arguments named on it.
class ExportedCall : private CallTurn, public trace::Call {
public:
  explicit ExportedCall(const char *function)
      : trace::Call(function, serInstrument.status, 0) {}
};

// Says that the call's look-up took the instrument's turn already.
struct TurnTaken {};

// The same for a call on a handle's instrument: its own turn, so that
// calls on other instruments go on meanwhile. A cancel asked for before
// the call took the turn belonged to an earlier call, and is forgotten.
class InstrumentTurn {
public:
  explicit InstrumentTurn(Instrument &instrument)
      : InstrumentTurn((instrument.turn.take(), instrument), TurnTaken{}) {}
  InstrumentTurn(Instrument &instrument, TurnTaken) : instrument_(instrument) {
    instrument_.cancelRequested = false;
    instrument_.callUnderWay = true;
  }
  ~InstrumentTurn() {
    instrument_.callUnderWay = false;
    instrument_.cancelRequested = false;
    instrument_.turn.giveBack();
  }
  InstrumentTurn(const InstrumentTurn &) = delete;
  InstrumentTurn &operator=(const InstrumentTurn &) = delete;

private:
  Instrument &instrument_;
};

class InstrumentCall : private InstrumentTurn, public trace::Call {
public:
  InstrumentCall(const char *function, Instrument &instrument)
      : InstrumentTurn(instrument), trace::Call(function, instrument.status,
                                                instrument.handle) {}
  InstrumentCall(const char *function, Instrument &instrument, TurnTaken)
      : InstrumentTurn(instrument, TurnTaken{}), trace::Call(
                                                     function,
                                                     instrument.status,
                                                     instrument.handle) {}
};

} // namespace vovidi
