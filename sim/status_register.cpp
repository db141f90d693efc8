/*
 * Keeps error bits that accumulate by OR until a read: with the standard values, a command error
 * and a query error give 32 + 4 = 36 on one read and 0 on the next.
 */
#include "sim/status_register.h"

namespace vovidi::sim {

StatusRegister::StatusRegister(std::optional<Command> query, Bits bits)
    : query_(std::move(query)), bitsOf_(bits) {}

StatusRegister::StatusRegister(const Errors::Register &model)
    : StatusRegister(model.query, {model.commandError, model.queryError,
                                   model.commandError}) {}

StatusRegister StatusRegister::standard() {
  return StatusRegister(std::nullopt, {32, 4, 16});
}

void StatusRegister::record(ErrorKind kind) {
  bits_ |= bitsOf_[static_cast<std::size_t>(kind)];
}

int StatusRegister::read() {
  const int bits = bits_;
  bits_ = 0;
  return bits;
}

} // namespace vovidi::sim
