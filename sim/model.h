// A simulated instrument as a device file describes it, read once at open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/format_field.h"
#include "sim/value.h"

namespace vovidi::sim {

enum class Fault {
  None,
  NoReply, // the reply is not sent
  Garble,  // one bit of the reply's middle byte is flipped
  Cut,     // only the first half of the reply is sent, without its end
  Noise,   // a line of random bytes is sent in place of the reply
};

// What a bench adds to an exchange, beyond pyvisa-sim's reply.
struct Behaviour {
  std::optional<double> delayMs; // before the reply; else the device's
  Fault fault = Fault::None;
  unsigned every = 1;  // the fault on every n-th time only
  double dsrOffMs = 0; // DSR drops once the reply is sent, for this long
  double ctsOffMs = 0; // likewise CTS
};

// A reply that reads a changing quantity: the value, a sine wander about it
// or a sequence of values in turn, with uniform noise on top.
struct Reading {
  bool present = false;
  double value = 0;
  double wander = 0;
  double noise = 0;
  std::vector<double> sequence;
};

// A command as a template to match, with the source line for messages.
struct Command {
  std::string text;
  Template exact;     // as written
  Template shortForm; // its header in short form (sim/scpi.h)
};

struct Dialogue {
  Command query;
  std::optional<Template> reply; // none: no reply
  // Why the reply's random field does not read, with the file and line;
  // empty when it reads. pyvisa-sim opens such a file and fails only that
  // query: so does this, with the device's error reply.
  std::string brokenReply;
  Reading reading;
  Behaviour behaviour;
};

struct Limits {
  enum class Type { Any, Integer, Real, Text };
  Type type = Type::Any;
  std::optional<double> min;
  std::optional<double> max;
  std::vector<Value> valid;
};

struct Property {
  std::string name;
  Value initial;
  std::optional<Command> getter;
  std::optional<Template> getterReply;
  Behaviour getterBehaviour;
  std::optional<Command> setter;
  std::optional<Template> setterReply;
  std::optional<std::string> setterError; // the setter's own `e`
  Behaviour setterBehaviour;
  Limits limits;
};

// The kinds of error an instrument records: an unknown command, a query
// that interrupts a reply, a value outside a property's limits.
enum class ErrorKind { Command, Query, OutOfLimits };
inline constexpr std::size_t kErrorKinds = 3;

struct Errors {
  // A queue that a query empties, oldest first.
  struct Queue {
    Command query;
    std::string empty;        // the reply when nothing is queued
    std::string commandError; // what each kind of error queues
    std::string queryError;
  };
  // A register that a query reads and clears.
  struct Register {
    Command query;
    int commandError = 0; // the bits each kind of error sets
    int queryError = 0;
  };
  // The reply to each kind of error; none: no reply.
  std::optional<std::string> commandReply;
  std::optional<std::string> queryReply;
  std::vector<Register> registers;
  std::vector<Queue> queues;
};

struct DeviceModel {
  std::string name;
  std::string inputEnd = "\n"; // CR before it is dropped, and LF after CR
  std::string replyEnd = "\r\n";
  std::vector<Dialogue> dialogues;
  std::vector<Property> properties;
  Errors errors;
  bool pace = true;
  unsigned baud = 9600;
  double delayMs = 0;
};

} // namespace vovidi::sim
