// Loading the simulation engine's module (sim/module.h) from the folder the
// library itself was loaded from, never from a search path, so that no
// other file of that name can stand in for it. Each platform implements it
// in its simulation_module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "sim/module.h"

namespace vovidi::platform {

struct SimulationModule {
  decltype(&vovidi_sim_open) open;
  decltype(&vovidi_sim_close) close;
  decltype(&vovidi_sim_send) send;
  decltype(&vovidi_sim_receive) receive;
  decltype(&vovidi_sim_next_change) nextChange;
  decltype(&vovidi_sim_lines) lines;
  decltype(&vovidi_sim_set_line) setLine;
};

// The module, loaded at the first call and kept until the process ends;
// null with the reason when it cannot be loaded.
const SimulationModule *simulationModule(std::string &why);

// Fills in the module's functions, `find` giving each by its name (null
// when the module has none of that name); false when one is missing.
template <typename Find> bool findFunctions(Find find, SimulationModule &out) {
  const auto take = [&find](const char *name, auto &function) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
        find(name));
    return function != nullptr;
  };
  return take("vovidi_sim_open", out.open) &&
         take("vovidi_sim_close", out.close) &&
         take("vovidi_sim_send", out.send) &&
         take("vovidi_sim_receive", out.receive) &&
         take("vovidi_sim_next_change", out.nextChange) &&
         take("vovidi_sim_lines", out.lines) &&
         take("vovidi_sim_set_line", out.setLine);
}

} // namespace vovidi::platform
