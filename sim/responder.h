// What the instrument answers to one command line, and what it remembers
// between lines: its properties, its error queues and status registers,
// how far each reading has gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/error_queue.h"
#include "sim/model.h"
#include "sim/status_register.h"

namespace vovidi::sim {

struct Answer {
  std::optional<std::string> reply; // without its end; none: no reply
  Behaviour behaviour;              // of the commands on the line
  std::vector<std::string> notes;   // for the simulator's log
};

class Responder {
public:
  explicit Responder(DeviceModel model);

  // The answer to one line, its end taken off; a line with no command is a
  // command error. `replying` says that the
  // previous reply is still being sent: a query then interrupts it, which
  // is a query error.
  Answer answer(const std::string &line, bool replying);

  // The answer to a line the instrument could not take whole: a command
  // error, as for a command it does not know.
  Answer refuse();

  const DeviceModel &model() const { return model_; }

private:
  struct Reply {
    bool matched = false;
    std::optional<std::string> text;
    Behaviour behaviour;
  };

  Reply answerOne(const std::string &command, bool shortForms,
                  std::vector<std::string> &notes);
  Reply fromDialogue(std::size_t index, std::vector<std::string> &notes);
  Reply fromSetter(const Property &property, std::size_t index,
                   const Value &value, std::vector<std::string> &notes);
  std::optional<Reply> common(const std::string &command);
  // Records the error in every register and queue; the reply the file
  // gives for it, if any.
  std::optional<std::string> raise(ErrorKind kind);
  double reading(std::size_t dialogue);
  double uniform(); // -1 to 1, the same series on every run
  // The same series, from 0 to 1, for random fields.
  RandomSource randomSource();

  // What the instrument remembers of each dialogue and property of the
  // model, in the model's order.
  struct DialogueState {
    unsigned long uses = 0;     // for a fault on every n-th time
    unsigned long readings = 0; // how far its reading has gone
  };
  struct PropertyState {
    Value value;
    unsigned long getterUses = 0;
    unsigned long setterUses = 0;
  };

  DeviceModel model_;
  std::vector<DialogueState> dialogues_;
  std::vector<PropertyState> properties_;
  std::vector<ErrorQueue> queues_; // the file's
  std::vector<StatusRegister> registers_;
  // Where the file defines no queue or register: SCPI's own, behind
  // SYST:ERR? and *ESR?.
  ErrorQueue standardQueue_ = ErrorQueue::standard();
  StatusRegister standardRegister_ = StatusRegister::standard();
  std::uint64_t random_ = 0x9E3779B97F4A7C15ULL;
};

} // namespace vovidi::sim
