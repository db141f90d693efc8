// An error queue as the instrument keeps it: at most SCPI's 32 errors,
// read oldest first.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>

#include "sim/model.h"

namespace vovidi::sim {

class ErrorQueue {
public:
  // The queue a device file describes. A value outside its limits queues
  // the command error, as an instrument queues it; an error past the bound
  // is lost.
  explicit ErrorQueue(const Errors::Queue &model);
  // SCPI's own, behind SYST:ERR?, which the common commands answer: its
  // numbered errors, and an error past the bound told by the last one kept.
  static ErrorQueue standard();

  // The file's query that empties it; none for SCPI's own.
  const std::optional<Command> &query() const { return query_; }

  void record(ErrorKind kind);
  // The oldest error, taken; when none, the reply of an empty queue.
  std::string next();
  void clear() { errors_.clear(); }

private:
  using Texts = std::array<std::string, kErrorKinds>;
  ErrorQueue(std::optional<Command> query, std::string empty, Texts texts,
             std::string overflow);

  std::optional<Command> query_;
  std::string empty_;
  Texts texts_;          // what each kind queues; an empty text, nothing
  std::string overflow_; // what the last error kept becomes when one is lost
  std::deque<std::string> errors_;
};

} // namespace vovidi::sim
