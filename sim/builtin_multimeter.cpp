// The instrument `sim:` and vovidi-sim answer as when given no file.
#include "sim/device_file.h"

namespace vovidi::sim {

// A raw string: the YAML reader, not the compiler, turns \n and \r into line ends. The voltage
// reply has one field, which its reading fills.
const char kBuiltInMultimeter[] = R"(format: "1.1"
devices:
  multimeter:
    eom:
      ASRL INSTR:
        q: "\n"
        r: "\r\n"
    dialogues:
      - q: "*IDN?"
        r: "VOVIDI,Simulated Multimeter SIM-1,0001,1.0"
      - q: "MEASure:VOLTage?"
        r: "{:+.8E}"
        vovidi:
          reading: {value: 1.234, wander: 0.003}
    properties:
      range:
        default: 10
        getter:
          q: "VOLTage:RANGe?"
          r: "{:g}"
        setter:
          q: "VOLTage:RANGe {:g}"
        limits:
          valid: [0.1, 1, 10, 100, 1000]
          type: float
resources:
  ASRL1::INSTR:
    device: multimeter
)";

// The same checks as for a user's file; the empty resource name picks the first device.
DeviceModel builtInMultimeter() {
  return readDeviceFile(kBuiltInMultimeter, "built-in multimeter", "");
}

} // namespace vovidi::sim
