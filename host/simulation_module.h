// Loading the simulation engine's module (sim/module.h) from the folder the
// library itself was loaded from, never from a search path, so that no
// other file of that name can stand in for it. Each platform implements it
// in its simulation_module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/module.h"

namespace vovidi::platform {

struct SimulationModule {
  decltype(&vovidi_sim_open) open;
  decltype(&vovidi_sim_close) close;
  decltype(&vovidi_sim_send) send;
  decltype(&vovidi_sim_receive) receive;
  decltype(&vovidi_sim_next_change) nextChange;
  decltype(&vovidi_sim_lines) lines;
};

// The module, loaded at the first call and kept until the process ends;
// null with the reason when it cannot be loaded.
const SimulationModule *simulationModule(std::string &why);

} // namespace vovidi::platform
