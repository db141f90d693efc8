// The keys this library adds to a device file, under `vovidi` at every
// level that takes one: pyvisa-sim passes over them, so one file serves
// both.
#pragma once

#include "sim/located_yaml.h"
#include "sim/model.h"

namespace vovidi::sim {

inline constexpr char kExtension[] = "vovidi";

// The block of a dialogue, a getter or a setter; a dialogue's may also
// hold a reading, which goes to `reading` (null for the others).
Behaviour behaviourOf(const Place &at, Reading *reading);

// The block of a device: the pace, the baud rate, the delay.
void readExtension(const Place &at, DeviceModel &device);

} // namespace vovidi::sim
