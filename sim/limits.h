// A property's limits: what its setter takes, and its default must meet.
#pragma once

#include <optional>
#include <string>

#include "sim/model.h"

namespace vovidi::sim {

// The value in the type the limits name, when it meets them (within `min`
// and `max`, one of `valid`); none when it does not.
std::optional<Value> withinLimits(const Value &value, const Limits &limits);

// The limits as a file writes them, for messages: "min 1, max 30".
std::string describe(const Limits &limits);

} // namespace vovidi::sim
