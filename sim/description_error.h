// Why a description cannot be used, as one line.
#pragma once

#include <stdexcept>

namespace vovidi::sim {

// The file, the line, the key and the reason ("meter.yaml:12:
// devices/dmm/properties/volt/specs: unknown key 'mni'").
class DescriptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace vovidi::sim
