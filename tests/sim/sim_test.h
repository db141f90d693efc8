// What the engine's tests share: the two-device bench file, as a user of
// pyvisa-sim would write it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vovidi::sim {

inline std::string benchFile() {
  std::ifstream file(VOVIDI_TESTS_SIM_DIR "/bench.yaml");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

} // namespace vovidi::sim
