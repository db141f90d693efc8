/*
 * Keeps an instrument's errors as plain texts: record turns a kind of error into its text and
 * appends it, next hands the texts back oldest first, and a queue's texts and overflow rule are
 * fixed when it is built.
 */
#include "sim/error_queue.h"

namespace vovidi::sim {

namespace {

// SCPI's queue keeps this many; later errors are lost.
constexpr std::size_t kQueueLength = 32;

// The kind's own value picks the slot in Texts, so both lists of texts below must stand in
// ErrorKind's order.
std::size_t indexOf(ErrorKind kind) { return static_cast<std::size_t>(kind); }

} // namespace

ErrorQueue::ErrorQueue(std::optional<Command> query, std::string empty,
                       Texts texts, std::string overflow)
    : query_(std::move(query)), empty_(std::move(empty)),
      texts_(std::move(texts)), overflow_(std::move(overflow)) {}

ErrorQueue::ErrorQueue(const Errors::Queue &model)
    : ErrorQueue(model.query, model.empty,
                 {model.commandError, model.queryError, model.commandError},
                 "") {}

ErrorQueue ErrorQueue::standard() {
  return ErrorQueue(std::nullopt, "0,\"No error\"",
                    {"-113,\"Undefined header\"", "-410,\"Query INTERRUPTED\"",
                     "-222,\"Data out of range\""},
                    "-350,\"Queue overflow\"");
}

void ErrorQueue::record(ErrorKind kind) {
  const std::string &error = texts_[indexOf(kind)];
  if (error.empty()) {
    return;
  }
  if (errors_.size() < kQueueLength) {
    errors_.push_back(error);
  } else if (!overflow_.empty()) {
    // The 33rd error overwrites the 32nd, so the length stays at 32 and later ones rewrite the
    // same slot.
    errors_.back() = overflow_;
  }
}

std::string ErrorQueue::next() {
  if (errors_.empty()) {
    return empty_;
  }
  std::string oldest = std::move(errors_.front());
  errors_.pop_front();
  return oldest;
}

} // namespace vovidi::sim
