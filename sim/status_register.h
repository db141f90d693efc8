// A status register as the instrument keeps it: the bits its errors set,
// until a query reads and clears them.
#pragma once

#include <array>
#include <optional>

#include "sim/model.h"

namespace vovidi::sim {

class StatusRegister {
public:
  // The register a device file describes. A value outside its limits sets
  // the command error's bits.
  explicit StatusRegister(const Errors::Register &model);
  // SCPI's standard event register, behind *ESR?, which the common
  // commands answer: command error 32, query error 4, execution error 16.
  static StatusRegister standard();

  // The file's query that reads it; none for SCPI's own.
  const std::optional<Command> &query() const { return query_; }

  void record(ErrorKind kind);
  // The bits set since the last read, cleared.
  int read();
  void clear() { bits_ = 0; }

private:
  using Bits = std::array<int, kErrorKinds>;
  StatusRegister(std::optional<Command> query, Bits bits);

  std::optional<Command> query_;
  Bits bitsOf_; // what each kind of error sets
  int bits_ = 0;
};

} // namespace vovidi::sim
