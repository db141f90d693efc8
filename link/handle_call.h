// What every call of the handle interface does around its own work: finds
// its instrument, takes that instrument's turn with its trace line, and
// says how it went as a status and a reason. Nothing thrown inside reaches
// the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/exported_call.h"
#include "link/instrument_table.h"
#include "link/status.h"

namespace vovidi {

inline constexpr char kNoSuchInstrument[] = "no such instrument";

// Keeps the reason of a call that has no instrument (a failed open, a
// handle that is none) for this thread's VdiReason(0).
void sayWithoutInstrument(std::string_view reason) noexcept;

// A failure the call finds before it has an instrument's turn.
inline std::int32_t refuse(std::string_view reason) {
  sayWithoutInstrument(reason);
  return 0;
}

// A call's result: its success as the instrument's status, the reason
// gone with a success.
inline std::int32_t succeeded(Instrument &instrument, bool success) {
  if (success) {
    instrument.status = 1;
    instrument.forgetReason();
  }
  return success ? 1 : 0;
}

// A result pointer the host did not give: the call does nothing.
inline std::int32_t refuseNull(Instrument &instrument, const char *what) {
  fail(instrument, "", "", std::string("no ") + what + " given");
  return 0;
}

// Runs a call on the instrument of the handle, with its turn and its trace
// line.
template <typename Body>
std::int32_t onInstrument(const char *function, std::int32_t handle,
                          Body body) noexcept {
  try {
    Instrument *const instrument = takeTurnOfInstrument(handle);
    if (instrument == nullptr) {
      return refuse(kNoSuchInstrument);
    }
    InstrumentCall call(function, *instrument, TurnTaken{});
    return succeeded(*instrument, body(*instrument, call));
  } catch (...) {
    return refuse("out of memory");
  }
}

} // namespace vovidi
