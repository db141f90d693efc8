#include "sim/responder.h"

#include <cmath>

#include "sim/scpi.h"

namespace vovidi::sim {

namespace {

// SCPI's queue keeps this many; later errors are lost, the last one kept
// telling so.
constexpr std::size_t kQueueLength = 32;
constexpr char kQueueOverflow[] = "-350,\"Queue overflow\"";
constexpr char kNoError[] = "0,\"No error\"";

const std::vector<std::string> kBuiltInErrors = {"-113,\"Undefined header\"",
                                                 "-410,\"Query INTERRUPTED\"",
                                                 "-222,\"Data out of range\""};
// The standard event register's bits: command, query, execution error.
constexpr int kBuiltInBits[] = {32, 4, 16};

std::optional<std::vector<Value>>
matches(const Command &command, const std::string &text, bool shortForms) {
  return matchTemplate(shortForms ? command.shortForm : command.exact, text);
}

void push(std::deque<std::string> &queue, const std::string &error,
          const std::string &overflow) {
  if (queue.size() < kQueueLength) {
    queue.push_back(error);
  } else if (!overflow.empty()) {
    queue.back() = overflow;
  }
}

std::string pop(std::deque<std::string> &queue, const std::string &empty) {
  if (queue.empty()) {
    return empty;
  }
  std::string front = queue.front();
  queue.pop_front();
  return front;
}

// The value in the type the limits name; none when it cannot take it.
std::optional<Value> converted(const Value &value, Limits::Type type) {
  switch (type) {
  case Limits::Type::Any:
    return value;
  case Limits::Type::Text:
    return Value::ofText(value.str());
  case Limits::Type::Integer: {
    const Value number =
        value.isNumber() ? value : Value::fromScalar(value.text);
    if (number.kind == Value::Kind::Integer) {
      return number;
    }
    if (number.kind == Value::Kind::Real &&
        number.real == std::floor(number.real) &&
        std::fabs(number.real) < 9e15) {
      return Value::ofInteger(static_cast<long long>(number.real));
    }
    return std::nullopt;
  }
  case Limits::Type::Real: {
    const Value number =
        value.isNumber() ? value : Value::fromScalar(value.text);
    if (!number.isNumber()) {
      return std::nullopt;
    }
    return Value::ofReal(number.real);
  }
  }
  return std::nullopt;
}

std::optional<Value> withinLimits(const Value &value, const Limits &limits) {
  auto typed = converted(value, limits.type);
  if (!typed) {
    return std::nullopt;
  }
  if (limits.min || limits.max) {
    if (!typed->isNumber() || (limits.min && typed->real < *limits.min) ||
        (limits.max && typed->real > *limits.max)) {
      return std::nullopt;
    }
  }
  if (!limits.valid.empty()) {
    bool found = false;
    for (const Value &valid : limits.valid) {
      const auto option = converted(valid, limits.type);
      found = found || (option && *option == *typed);
    }
    if (!found) {
      return std::nullopt;
    }
  }
  return typed;
}

Behaviour withFaultIf(Behaviour behaviour, unsigned long use) {
  if (use % behaviour.every != 0) {
    behaviour.fault = Fault::None;
  }
  return behaviour;
}

} // namespace

Responder::Responder(Device device) : device_(std::move(device)) {
  for (const Property &property : device_.properties) {
    values_.push_back(property.initial);
  }
  queues_.resize(device_.errors.queues.size());
  registers_.resize(device_.errors.registers.size());
  readings_.resize(device_.dialogues.size());
  uses_.resize(device_.dialogues.size() + 2 * device_.properties.size());
}

Answer Responder::answer(const std::string &line, bool replying) {
  Answer answer;
  std::vector<std::string> replies;
  bool interrupted = false;
  for (const std::string &command : splitCommands(line)) {
    if (replying && !interrupted && isQuery(command)) {
      // The reply still on its way is cut off by a new query, as SCPI says.
      interrupted = true;
      (void)raise(ErrorKind::Query);
    }
    Reply reply = answerOne(command, false, answer.notes);
    if (!reply.matched) {
      reply = answerOne(command, true, answer.notes);
    }
    if (!reply.matched) {
      answer.notes.push_back("unknown command '" + command + "'");
      reply.text = raise(ErrorKind::Command);
    }
    if (reply.text) {
      replies.push_back(*reply.text);
    }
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
  if (!replies.empty()) {
    std::string joined = replies[0];
    for (std::size_t i = 1; i < replies.size(); ++i) {
      joined += ";" + replies[i];
    }
    answer.reply = joined;
  }
  return answer;
}

Responder::Reply Responder::answerOne(const std::string &command,
                                      bool shortForms,
                                      std::vector<std::string> &notes) {
  const std::string text = shortForms ? shortHeader(command, false) : command;
  for (std::size_t i = 0; i < device_.dialogues.size(); ++i) {
    if (matches(device_.dialogues[i].query, text, shortForms)) {
      return fromDialogue(i, notes);
    }
  }
  const std::size_t base = device_.dialogues.size();
  for (std::size_t i = 0; i < device_.properties.size(); ++i) {
    Property &property = device_.properties[i];
    if (property.getter && matches(*property.getter, text, shortForms)) {
      Reply reply;
      reply.matched = true;
      reply.behaviour =
          withFaultIf(property.getterBehaviour, ++uses_[base + 2 * i]);
      std::string why;
      reply.text = formatTemplate(*property.getterReply, {values_[i]}, &why);
      if (!reply.text) {
        notes.push_back(property.name + ": " + why);
        reply.text = raise(ErrorKind::Query);
      }
      return reply;
    }
  }
  for (std::size_t i = 0; i < device_.properties.size(); ++i) {
    Property &property = device_.properties[i];
    if (!property.setter) {
      continue;
    }
    if (const auto values = matches(*property.setter, text, shortForms)) {
      return fromSetter(property, i, values->at(0), notes);
    }
  }
  for (std::size_t i = 0; i < device_.errors.queues.size(); ++i) {
    const ErrorQueue &queue = device_.errors.queues[i];
    if (matches(queue.query, text, shortForms)) {
      return Reply{true, pop(queues_[i], queue.empty), {}};
    }
  }
  for (std::size_t i = 0; i < device_.errors.registers.size(); ++i) {
    if (matches(device_.errors.registers[i].query, text, shortForms)) {
      const int bits = registers_[i];
      registers_[i] = 0;
      return Reply{true, std::to_string(bits), {}};
    }
  }
  if (shortForms) {
    if (auto reply = common(text)) {
      return *reply;
    }
  }
  return Reply{};
}

Responder::Reply Responder::fromDialogue(std::size_t index,
                                         std::vector<std::string> &notes) {
  const Dialogue &dialogue = device_.dialogues[index];
  Reply reply;
  reply.matched = true;
  reply.behaviour = withFaultIf(dialogue.behaviour, ++uses_[index]);
  if (!dialogue.reply) {
    return reply;
  }
  std::vector<Value> values;
  if (dialogue.reading.present) {
    values.push_back(Value::ofReal(reading(index)));
  }
  std::string why;
  reply.text = formatTemplate(*dialogue.reply, values, &why);
  if (!reply.text) {
    notes.push_back(dialogue.query.text + ": " + why);
  }
  return reply;
}

Responder::Reply Responder::fromSetter(Property &property, std::size_t index,
                                       const Value &value,
                                       std::vector<std::string> &notes) {
  Reply reply;
  reply.matched = true;
  reply.behaviour =
      withFaultIf(property.setterBehaviour,
                  ++uses_[device_.dialogues.size() + 2 * index + 1]);
  const auto accepted = withinLimits(value, property.limits);
  if (!accepted) {
    notes.push_back(property.name + ": " + value.str() +
                    " is outside its specs");
    const auto fileReply = raise(ErrorKind::OutOfSpecs);
    reply.text = property.setterError ? property.setterError : fileReply;
    return reply;
  }
  values_[index] = *accepted;
  if (property.setterReply) {
    reply.text = formatTemplate(*property.setterReply, {}, nullptr);
  }
  return reply;
}

// The common commands, in short form, where the file has none of its own.
std::optional<Responder::Reply> Responder::common(const std::string &command) {
  if (command == "*IDN?") {
    return Reply{true, "VOVIDI,Simulated " + device_.name + ",0,1.0", {}};
  }
  if (command == "*RST") {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values_[i] = device_.properties[i].initial;
    }
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*CLS") {
    for (auto &queue : queues_) {
      queue.clear();
    }
    for (int &bits : registers_) {
      bits = 0;
    }
    builtInQueue_.clear();
    builtInRegister_ = 0;
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*OPC?") {
    return Reply{true, std::string("1"), {}};
  }
  if (command == "*OPC" || command == "*WAI") {
    return Reply{true, std::nullopt, {}};
  }
  if (command == "*ESR?") {
    const int bits = builtInRegister_;
    builtInRegister_ = 0;
    return Reply{true, std::to_string(bits), {}};
  }
  if (command == "SYST:ERR?" || command == "SYST:ERR:NEXT?") {
    return Reply{true, pop(builtInQueue_, kNoError), {}};
  }
  return std::nullopt;
}

std::optional<std::string> Responder::raise(ErrorKind kind) {
  const Errors &errors = device_.errors;
  const bool query = kind == ErrorKind::Query;
  for (std::size_t i = 0; i < errors.registers.size(); ++i) {
    registers_[i] |= query ? errors.registers[i].queryError
                           : errors.registers[i].commandError;
  }
  for (std::size_t i = 0; i < errors.queues.size(); ++i) {
    const std::string &text =
        query ? errors.queues[i].queryError : errors.queues[i].commandError;
    if (!text.empty()) {
      push(queues_[i], text, "");
    }
  }
  const auto index = static_cast<std::size_t>(kind);
  builtInRegister_ |= kBuiltInBits[index];
  if (errors.queues.empty()) {
    push(builtInQueue_, kBuiltInErrors[index], kQueueOverflow);
  }
  return query ? errors.queryReply : errors.commandReply;
}

double Responder::reading(std::size_t dialogue) {
  const Reading &r = device_.dialogues[dialogue].reading;
  const unsigned long n = readings_[dialogue]++;
  double value =
      r.sequence.empty() ? r.value : r.sequence[n % r.sequence.size()];
  value += r.wander * std::sin(0.7 * static_cast<double>(n));
  if (r.noise != 0) {
    value += r.noise * uniform();
  }
  return value;
}

double Responder::uniform() {
  // xorshift64*: enough for noise, and the same on every platform.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  const std::uint64_t bits = (random_ * 0x2545F4914F6CDD1DULL) >> 11;
  return static_cast<double>(bits) / static_cast<double>(1ULL << 52) - 1.0;
}

} // namespace vovidi::sim
