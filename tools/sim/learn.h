// A device file learned from a trace of a session with the real instrument:
// each command with the reply that came to it, the line ends seen, and the
// setter and getter pairs the trace shows, for `sim:` and vovidi-sim to
// answer as the instrument did.
#pragma once

#include <string>
#include <vector>

#include "tools/sim/traced_exchanges.h"

namespace vovidi::learn {

struct Learned {
  std::string deviceFile;         // pyvisa-sim's format, with a comment on top
  std::vector<std::string> notes; // what was passed over, and why
};

// `source` names the trace in the file's comment and in the notes;
// `device` names the first device (the others, one for each further port
// of the trace, are named after it: "meter-2"). Throws Refusal.
Learned learnFromTrace(const std::string &trace, const std::string &source,
                       const std::string &device);

} // namespace vovidi::learn
