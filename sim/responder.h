// What the instrument answers to one command line, and what it remembers
// between lines: its properties, its error queues and status registers,
// how far each reading has gone.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/model.h"

namespace vovidi::sim {

struct Answer {
  std::optional<std::string> reply; // without its end; none: no reply
  Behaviour behaviour;              // of the commands on the line
  std::vector<std::string> notes;   // for the simulator's log
};

class Responder {
public:
  explicit Responder(Device device);

  // The answer to one line, its end taken off. `replying` says that the
  // previous reply is still being sent: a query then interrupts it, which
  // is a query error.
  Answer answer(const std::string &line, bool replying);

  const Device &device() const { return device_; }

private:
  enum class ErrorKind { Command, Query, OutOfSpecs };
  struct Reply {
    bool matched = false;
    std::optional<std::string> text;
    Behaviour behaviour;
  };

  Reply answerOne(const std::string &command, bool shortForms,
                  std::vector<std::string> &notes);
  Reply fromDialogue(std::size_t index, std::vector<std::string> &notes);
  Reply fromSetter(Property &property, std::size_t index, const Value &value,
                   std::vector<std::string> &notes);
  std::optional<Reply> common(const std::string &command);
  // Records the error in every register and queue; the reply the file
  // gives for it, if any.
  std::optional<std::string> raise(ErrorKind kind);
  double reading(std::size_t dialogue);
  double uniform(); // -1 to 1, the same series on every run

  Device device_;
  std::vector<Value> values_;
  std::vector<std::deque<std::string>> queues_;
  std::vector<int> registers_;
  // Where the file defines no queue or register: SCPI's own, behind
  // SYST:ERR? and *ESR?.
  std::deque<std::string> builtInQueue_;
  int builtInRegister_ = 0;
  std::vector<unsigned long> readings_;
  std::vector<unsigned long> uses_;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;
};

} // namespace vovidi::sim
