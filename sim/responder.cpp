/*
 * Works out what the instrument answers to one line from the host. answer() splits the line into
 * commands, tries each with answerOne() first as written and then in short form, and merges the
 * replies and behaviours into one Answer. Property values, use counts, error queues, registers and
 * the random state live on between lines, so an answer depends on what came before. Errors go
 * through raise(), which records them and gives the reply the file sets for that kind.
 */
#include "sim/responder.h"

#include <algorithm>
#include <cmath>

#include "sim/limits.h"
#include "sim/scpi.h"

namespace vovidi::sim {

namespace {

std::optional<std::vector<Value>>
matches(const Command &command, const std::string &text, bool shortForms) {
  return matchTemplate(shortForms ? command.shortForm : command.exact, text);
}

// `use` counts from 1, as callers increment before the call: with `every` 3 the fault comes on
// uses 3, 6 and 9. `every` divides, so it must be at least 1. Delays and line drops stay on each
// use.
Behaviour withFaultIf(Behaviour behaviour, unsigned long use) {
  if (use % behaviour.every != 0) {
    behaviour.fault = Fault::None;
  }
  return behaviour;
}

} // namespace

// The state vectors run parallel to the model's: dialogues_[i] and properties_[i] belong to the
// entries at the same index. The loops read model_, as the parameter has been moved from.
Responder::Responder(DeviceModel model) : model_(std::move(model)) {
  dialogues_.resize(model_.dialogues.size());
  for (const Property &property : model_.properties) {
    properties_.push_back(PropertyState{property.initial});
  }
  for (const Errors::Queue &queue : model_.errors.queues) {
    queues_.emplace_back(queue);
  }
  for (const Errors::Register &reg : model_.errors.registers) {
    registers_.emplace_back(reg);
  }
}

Answer Responder::answer(const std::string &line, bool replying) {
  const std::vector<std::string> commands = splitCommands(line);
  if (commands.empty()) {
    // A line with no command matches nothing, as in pyvisa-sim: a command
    // error. The log is spared it: a terminal sends them by the dozen.
    return refuse();
  }
  Answer answer;
  std::vector<std::string> replies;
  bool interrupted = false;
  for (const std::string &command : commands) {
    // Raised at most once a line, and before the query is answered, so that an interrupting *ESR?
    // served by the standard register already reports the error. The file's reply to it is
    // dropped; only the record counts.
    if (replying && !interrupted && isQuery(command)) {
      // The reply still on its way is cut off by a new query, as SCPI says.
      interrupted = true;
      (void)raise(ErrorKind::Query);
    }
    // The file's commands and the common ones alike match with or without
    // the colon, so that neither wins over the other by it.
    const std::string header = withoutLeadingColon(command);
    // A failed first pass leaves no notes and no state behind, so the second can start afresh.
    Reply reply = answerOne(header, false, answer.notes);
    if (!reply.matched) {
      reply = answerOne(header, true, answer.notes);
    }
    if (!reply.matched) {
      answer.notes.push_back("unknown command '" + command + "'");
      reply.text = raise(ErrorKind::Command);
    }
    if (reply.text) {
      replies.push_back(*reply.text);
    }
    // The line gets one behaviour: the longest delay, the first fault and the longest drop of each
    // handshake line. Delays of 20 and 50 ms give 50, not 70; with none set, delayMs stays empty.
    const Behaviour &b = reply.behaviour;
    if (b.delayMs &&
        (!answer.behaviour.delayMs || *b.delayMs > *answer.behaviour.delayMs)) {
      answer.behaviour.delayMs = b.delayMs;
    }
    if (answer.behaviour.fault == Fault::None) {
      answer.behaviour.fault = b.fault;
    }
    answer.behaviour.dsrOffMs = std::max(answer.behaviour.dsrOffMs, b.dsrOffMs);
    answer.behaviour.ctsOffMs = std::max(answer.behaviour.ctsOffMs, b.ctsOffMs);
  }
  // Commands without a reply leave no gap: if only the first and third of three answer, with 1 and
  // 2, the line's reply is "1;2".
  if (!replies.empty()) {
    std::string joined = replies[0];
    for (std::size_t i = 1; i < replies.size(); ++i) {
      joined += ";" + replies[i];
    }
    answer.reply = joined;
  }
  return answer;
}

Answer Responder::refuse() {
  Answer answer;
  answer.reply = raise(ErrorKind::Command);
  return answer;
}

// The first match wins, in this order: dialogues, getters, setters, error queues, registers,
// common commands. All getters are tried before any setter, so a setter's template cannot take a
// text that a getter matches.
Responder::Reply Responder::answerOne(const std::string &command,
                                      bool shortForms,
                                      std::vector<std::string> &notes) {
  const std::string text = shortForms ? shortHeader(command, false) : command;
  for (std::size_t i = 0; i < model_.dialogues.size(); ++i) {
    if (matches(model_.dialogues[i].query, text, shortForms)) {
      return fromDialogue(i, notes);
    }
  }
  for (std::size_t i = 0; i < model_.properties.size(); ++i) {
    const Property &property = model_.properties[i];
    PropertyState &state = properties_[i];
    if (property.getter && matches(*property.getter, text, shortForms)) {
      Reply reply;
      reply.matched = true;
      reply.behaviour =
          withFaultIf(property.getterBehaviour, ++state.getterUses);
      std::string why;
      // A property with a getter must have a getterReply too, as it is dereferenced without a
      // test.
      reply.text = formatTemplate(*property.getterReply, {state.value}, &why,
                                  randomSource());
      if (!reply.text) {
        notes.push_back(property.name + ": " + why);
        reply.text = raise(ErrorKind::Query);
      }
      return reply;
    }
  }
  for (std::size_t i = 0; i < model_.properties.size(); ++i) {
    const Property &property = model_.properties[i];
    if (!property.setter) {
      continue;
    }
    // The setter's template must capture at least one value; at(0) throws otherwise.
    if (const auto values = matches(*property.setter, text, shortForms)) {
      return fromSetter(property, i, values->at(0), notes);
    }
  }
  for (ErrorQueue &queue : queues_) {
    if (matches(*queue.query(), text, shortForms)) {
      return Reply{true, queue.next(), {}};
    }
  }
  for (StatusRegister &reg : registers_) {
    if (matches(*reg.query(), text, shortForms)) {
      return Reply{true, std::to_string(reg.read()), {}};
    }
  }
  // Left to the second pass, after the file's commands have failed in both forms, so that a file's
  // own *IDN? wins.
  if (shortForms) {
    if (auto reply = common(text)) {
      return *reply;
    }
  }
  return Reply{};
}

Responder::Reply Responder::fromDialogue(std::size_t index,
                                         std::vector<std::string> &notes) {
  const Dialogue &dialogue = model_.dialogues[index];
  Reply reply;
  reply.matched = true;
  // Counted before the reply is made, so a use whose reply is broken or absent still moves the
  // fault's turn on.
  reply.behaviour = withFaultIf(dialogue.behaviour, ++dialogues_[index].uses);
  if (!dialogue.brokenReply.empty()) {
    notes.push_back(dialogue.brokenReply);
    reply.text = raise(ErrorKind::Query);
    return reply;
  }
  if (!dialogue.reply) {
    return reply;
  }
  std::vector<Value> values;
  if (dialogue.reading.present) {
    values.push_back(Value::ofReal(reading(index)));
  }
  std::string why;
  reply.text = formatTemplate(*dialogue.reply, values, &why, randomSource());
  if (!reply.text) {
    notes.push_back(dialogue.query.text + ": " + why);
  }
  return reply;
}

Responder::Reply Responder::fromSetter(const Property &property,
                                       std::size_t index, const Value &value,
                                       std::vector<std::string> &notes) {
  Reply reply;
  reply.matched = true;
  PropertyState &state = properties_[index];
  reply.behaviour = withFaultIf(property.setterBehaviour, ++state.setterUses);
  const auto accepted = withinLimits(value, property.limits);
  if (!accepted) {
    notes.push_back(property.name + ": " + value.str() +
                    " is outside its limits");
    // The error is recorded even when the setter's own error text replaces the file's reply. The
    // property keeps its old value.
    const auto fileReply = raise(ErrorKind::OutOfLimits);
    reply.text = property.setterError ? property.setterError : fileReply;
    return reply;
  }
  // Stored as converted: with integer limits, 3.0 is kept as the integer 3, and the getter formats
  // that.
  state.value = *accepted;
  if (property.setterReply) {
    reply.text =
        formatTemplate(*property.setterReply, {}, nullptr, randomSource());
  }
  return reply;
}

// The common commands, in short form, where the file has none of its own.
std::optional<Responder::Reply> Responder::common(const std::string &command) {
  if (command == "*IDN?") {
    return Reply{true, "VOVIDI,Simulated " + model_.name + ",0,1.0", {}};
  }
  // Only property values go back to their start; use counts, readings and recorded errors stay.
  if (command == "*RST") {
    for (std::size_t i = 0; i < properties_.size(); ++i) {
      properties_[i].value = model_.properties[i].initial;
    }
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*CLS") {
    for (ErrorQueue &queue : queues_) {
      queue.clear();
    }
    for (StatusRegister &reg : registers_) {
      reg.clear();
    }
    standardQueue_.clear();
    standardRegister_.clear();
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*OPC?") {
    return Reply{true, std::string("1"), {}};
  }
  if (command == "*OPC" || command == "*WAI") {
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*ESR?") {
    return Reply{true, std::to_string(standardRegister_.read()), {}};
  }
  if (command == "SYST:ERR?" || command == "SYST:ERR:NEXT?") {
    return Reply{true, standardQueue_.next(), {}};
  }
  return std::nullopt;
}

std::optional<std::string> Responder::raise(ErrorKind kind) {
  for (StatusRegister &reg : registers_) {
    reg.record(kind);
  }
  for (ErrorQueue &queue : queues_) {
    queue.record(kind);
  }
  standardRegister_.record(kind);
  // The standard queue fills only when the file declares none, while the standard register records
  // in either case. An out-of-limits error shares the command error's reply.
  if (queues_.empty()) {
    standardQueue_.record(kind);
  }
  const Errors &errors = model_.errors;
  return kind == ErrorKind::Query ? errors.queryReply : errors.commandReply;
}

double Responder::reading(std::size_t dialogue) {
  const Reading &r = model_.dialogues[dialogue].reading;
  // Counts from 0, apart from the dialogue's uses. A sequence of three gives its second value at n
  // = 4, as 4 % 3 is 1. The first reading has no wander, as sin(0) is 0; with value 10 and wander
  // 2 the next is about 11.29.
  const unsigned long n = dialogues_[dialogue].readings++;
  double value =
      r.sequence.empty() ? r.value : r.sequence[n % r.sequence.size()];
  value += r.wander * std::sin(0.7 * static_cast<double>(n));
  // Without noise no random number is drawn, so the sequence the random fields share does not
  // move.
  if (r.noise != 0) {
    value += r.noise * uniform();
  }
  return value;
}

// Maps uniform()'s range from -1 to below 1 onto 0 to below 1, as randomIn() takes it. The
// function holds `this` and must not outlive the Responder.
RandomSource Responder::randomSource() {
  return [this] { return (uniform() + 1) / 2; };
}

double Responder::uniform() {
  // xorshift64*: enough for noise, and the same on every platform.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  // The shift keeps the top 53 bits, which a double holds exactly. Divided by 2^52 they run from 0
  // to below 2, and less 1 from -1 to below 1. random_ must not be zero: the shifts would keep it
  // there and each draw would give -1.
  const std::uint64_t bits = (random_ * 0x2545F4914F6CDD1DULL) >> 11;
  return static_cast<double>(bits) / static_cast<double>(1ULL << 52) - 1.0;
}

} // namespace vovidi::sim
