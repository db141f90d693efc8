#include "tools/sim/learn.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "link/line_mode.h"
#include "link/trace_line.h"
#include "sim/c_locale_numbers.h"
#include "sim/model.h"
#include "tools/sim/device_writer.h"
#include "tools/sim/paced_rate.h"
#include "tools/sim/reply_pattern.h"

namespace vovidi::learn {

namespace {

// What came to one command: its reply without the line end, or none, and
// the line end it came with.
struct Outcome {
  std::optional<std::string> reply;
  std::string end;
  // Alike when their replies are, whatever their line ends.
  bool operator==(const Outcome &other) const { return reply == other.reply; }
};

struct Event {
  std::string query;
  Outcome outcome;
};

Outcome outcomeOf(const Exchange &exchange) {
  const std::string &bytes = exchange.received;
  const std::size_t first = bytes.find_first_not_of("\r\n");
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = bytes.find_last_not_of("\r\n");
  return {bytes.substr(first, last + 1 - first), bytes.substr(last + 1)};
}

// The value seen most often, the first seen among equals; `otherwise` when
// there is none.
std::string mostSeen(const std::vector<std::string> &seen,
                     const std::string &otherwise) {
  std::map<std::string, std::size_t> counts;
  std::string best = otherwise;
  std::size_t bestCount = 0;
  for (const std::string &value : seen) {
    if (!value.empty() && ++counts[value] > bestCount) {
      best = value;
      bestCount = counts[value];
    }
  }
  return best;
}

// A command in a note, as the trace shows it.
std::string quotedForNote(const std::string &text) {
  return "'" + trace::escaped(text) + "'";
}

// A device file is YAML, whose texts are UTF-8: a byte of another encoding
// would not come back as it went.
bool isUtf8(const std::string &text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// A setter and its getter: "VOLT 5.0" and "VOLT?" answering 5.0. The pair
// is a property where every answer of the getter is what the last set
// value answers, the same answer before any set (the default), every set
// got the same reply, and the trace shows the getter after a setter at
// least once: else it cannot tell a property from two commands.
class PropertyFinder {
public:
  PropertyFinder(const std::string &header, const std::vector<Event> &events)
      : header_(header), events_(events) {}

  std::optional<PropertyEntry> find() const;
  // The getter and each of the setters.
  bool claims(const std::string &query) const {
    return isGet(query) || isSet(query);
  }

private:
  bool isGet(const std::string &query) const { return query == header_ + "?"; }
  bool isSet(const std::string &query) const {
    return query.size() > header_.size() + 1 &&
           query.compare(0, header_.size() + 1, header_ + " ") == 0;
  }
  std::string argument(const std::string &query) const {
    return query.substr(header_.size() + 1);
  }
  // Whether the getter's answers follow the setters, a set value answering
  // as `answerTo` says; `initial` is the getter's answer before any set,
  // else the first value set.
  bool followsSetters(
      const std::function<std::optional<std::string>(const std::string &)>
          &answerTo,
      std::string &initial) const;
  std::optional<PropertyEntry> asNumber() const;
  std::optional<PropertyEntry> asText() const;

  const std::string &header_;
  const std::vector<Event> &events_;
};

bool PropertyFinder::followsSetters(
    const std::function<std::optional<std::string>(const std::string &)>
        &answerTo,
    std::string &initial) const {
  std::optional<std::string> answer;
  std::optional<Outcome> setReply;
  bool getAfterSet = false;
  bool set = false;
  initial.clear();
  for (const Event &event : events_) {
    if (isSet(event.query)) {
      answer = answerTo(argument(event.query));
      if (!answer || (setReply && !(*setReply == event.outcome))) {
        return false;
      }
      if (initial.empty()) {
        initial = argument(event.query);
      }
      setReply = event.outcome;
      set = true;
    } else if (isGet(event.query)) {
      const std::optional<std::string> &reply = event.outcome.reply;
      if (!reply) {
        return false;
      }
      if (!answer) {
        answer = *reply;
        initial = *reply;
      } else if (*answer != *reply) {
        return false;
      }
      getAfterSet = getAfterSet || set;
    }
  }
  return getAfterSet;
}

std::optional<PropertyEntry> PropertyFinder::asNumber() const {
  std::vector<std::string> replies;
  for (const Event &event : events_) {
    if (isGet(event.query) && event.outcome.reply) {
      replies.push_back(*event.outcome.reply);
    }
  }
  const std::optional<NumberPattern> pattern = numberPattern(replies);
  if (!pattern) {
    return std::nullopt;
  }
  const auto answerTo = [&](const std::string &value) {
    const std::optional<double> number = sim::readReal(value);
    return number ? writtenBy(pattern->templateText, *number) : std::nullopt;
  };
  std::string initial;
  if (!followsSetters(answerTo, initial)) {
    return std::nullopt;
  }
  // The default is the number the getter's first answer, or the first
  // set, stands for: a reply read back with its own template.
  const std::optional<NumberPattern> start = numberPattern({initial});
  const std::optional<double> value =
      start ? std::optional<double>(start->values.front())
            : sim::readReal(initial);
  if (!value) {
    return std::nullopt;
  }
  PropertyEntry property;
  property.initial = sim::shortestReal(*value);
  property.getterReply = pattern->templateText;
  property.setter = literalTemplate(header_) + " {:g}";
  return property;
}

std::optional<PropertyEntry> PropertyFinder::asText() const {
  std::string initial;
  if (!followsSetters([](const std::string &value) { return value; },
                      initial)) {
    return std::nullopt;
  }
  PropertyEntry property;
  property.number = false;
  property.initial = initial;
  property.getterReply = "{:s}";
  property.setter = literalTemplate(header_) + " {:s}";
  return property;
}

std::optional<PropertyEntry> PropertyFinder::find() const {
  std::optional<PropertyEntry> property = asNumber();
  if (!property) {
    property = asText();
  }
  if (!property) {
    return std::nullopt;
  }
  property->getter = literalTemplate(header_ + "?");
  for (const Event &event : events_) {
    if (isSet(event.query) && event.outcome.reply) {
      property->setterReply = literalTemplate(*event.outcome.reply);
    }
  }
  return property;
}

// "VOLTage:RANGe 10" -> "voltage_range".
std::string propertyName(const std::string &header,
                         const std::vector<PropertyEntry> &taken) {
  std::string name;
  for (const char c : header) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      name.push_back(static_cast<char>(std::tolower(byte)));
    } else if (!name.empty() && name.back() != '_') {
      name.push_back('_');
    }
  }
  while (!name.empty() && name.back() == '_') {
    name.pop_back();
  }
  if (name.empty()) {
    name = "value";
  }
  const std::string stem = name;
  for (int n = 2;
       std::any_of(taken.begin(), taken.end(),
                   [&](const PropertyEntry &p) { return p.name == name; });
       ++n) {
    name = stem + "_" + std::to_string(n);
  }
  return name;
}

// The pace of the line the port was opened with, where the mode string
// chose another than the engine's 9600 baud.
std::optional<unsigned> pacedBaud(const std::string &mode) {
  PortMode read;
  std::string reason;
  if (!parsePortMode(mode.c_str(), read, reason)) {
    return std::nullopt;
  }
  const unsigned baud = tools::tenBitRate(read.line);
  return baud != sim::DeviceModel{}.baud ? std::optional<unsigned>(baud)
                                         : std::nullopt;
}

// The headers of the setters whose getters the trace also has, in the order
// the trace first shows them.
// Each set is made once: a long trace holds many thousands of events.
std::vector<std::string> pairedHeaders(const std::vector<Event> &events) {
  std::set<std::string> queries;
  for (const Event &event : events) {
    queries.insert(event.query);
  }
  std::vector<std::string> headers;
  std::set<std::string> taken;
  for (const Event &event : events) {
    const std::size_t space = event.query.find(' ');
    if (space == std::string::npos || space == 0) {
      continue;
    }
    std::string header = event.query.substr(0, space);
    if (queries.count(header + "?") != 0 && taken.insert(header).second) {
      headers.push_back(std::move(header));
    }
  }
  return headers;
}

// One dialogue for a command, from everything that came to it.
DialogueEntry dialogueOf(const std::string &query,
                         const std::vector<Outcome> &outcomes,
                         std::vector<std::string> &notes) {
  DialogueEntry dialogue{literalTemplate(query), std::nullopt, {}};
  std::vector<std::string> replies;
  for (const Outcome &outcome : outcomes) {
    if (outcome.reply) {
      replies.push_back(*outcome.reply);
    }
  }
  if (replies.empty()) {
    return dialogue;
  }
  if (replies.size() < outcomes.size()) {
    notes.push_back(quotedForNote(query) + " got no reply " +
                    std::to_string(outcomes.size() - replies.size()) +
                    " time(s) of " + std::to_string(outcomes.size()) +
                    "; the file answers it every time");
  }
  if (std::all_of(replies.begin(), replies.end(),
                  [&](const std::string &r) { return r == replies.front(); })) {
    dialogue.reply = literalTemplate(replies.front());
    return dialogue;
  }
  if (const std::optional<NumberPattern> pattern = numberPattern(replies)) {
    dialogue.reply = pattern->templateText;
    dialogue.sequence = pattern->values;
    return dialogue;
  }
  notes.push_back(quotedForNote(query) + " had " +
                  std::to_string(replies.size()) +
                  " replies that are not one number in one form; the file "
                  "answers the first");
  dialogue.reply = literalTemplate(replies.front());
  return dialogue;
}

// The commands the file can hold: one a line, as the instrument reads
// several on a line apart.
std::vector<Event> eventsOf(const TracedPort &port,
                            std::vector<std::string> &notes) {
  std::vector<Event> events;
  for (const Exchange &exchange : port.exchanges) {
    if (exchange.unknownReply) {
      continue;
    }
    if (exchange.query.find_first_not_of(" ") == std::string::npos ||
        exchange.query.find(';') != std::string::npos) {
      notes.push_back(quotedForNote(exchange.query) +
                      " is not one command; left out");
      continue;
    }
    if (!isUtf8(exchange.query) || !isUtf8(exchange.received)) {
      notes.push_back("a command or its reply holds bytes that are not "
                      "UTF-8, which a device file cannot hold; " +
                      quotedForNote(exchange.query) + " left out");
      continue;
    }
    events.push_back(Event{exchange.query, outcomeOf(exchange)});
  }
  return events;
}

DeviceEntry deviceOf(const TracedPort &port, const std::string &name,
                     std::vector<std::string> &notes) {
  DeviceEntry device;
  device.name = name;
  device.port = port.name;
  device.exchanges = port.exchanges.size();
  const std::vector<Event> events = eventsOf(port, notes);
  std::vector<std::string> ends;
  for (const Event &event : events) {
    ends.push_back(event.outcome.end);
  }
  device.commandEnd = mostSeen(port.commandEnds, "\n");
  device.replyEnd = mostSeen(ends, "\r\n");
  device.baud = pacedBaud(port.mode);
  const std::vector<std::string> headers = pairedHeaders(events);
  std::vector<PropertyFinder> claimed;
  for (const std::string &header : headers) {
    const PropertyFinder finder(header, events);
    if (std::optional<PropertyEntry> property = finder.find()) {
      property->name = propertyName(header, device.properties);
      device.properties.push_back(std::move(*property));
      claimed.push_back(finder);
    }
  }
  // In the order the trace first shows each query, found by a map.
  std::vector<std::pair<std::string, std::vector<Outcome>>> byQuery;
  std::map<std::string, std::size_t> queryAt;
  for (const Event &event : events) {
    if (std::any_of(
            claimed.begin(), claimed.end(),
            [&](const PropertyFinder &p) { return p.claims(event.query); })) {
      continue;
    }
    const auto [at, isNew] = queryAt.emplace(event.query, byQuery.size());
    if (isNew) {
      byQuery.push_back({event.query, {}});
    }
    byQuery[at->second].second.push_back(event.outcome);
  }
  for (const auto &[query, outcomes] : byQuery) {
    device.dialogues.push_back(dialogueOf(query, outcomes, notes));
  }
  return device;
}

// The trace's name and each port's as the trace writes them, so that the
// comment is one line of ASCII whatever bytes they hold.
std::string commentOf(const std::string &source, const TracedSession &session,
                      const std::vector<DeviceEntry> &devices) {
  std::string comment = "# Learned by vovidi-sim --learn from " +
                        trace::escaped(source) + ",\n# its calls from " +
                        session.firstCall + " to " + session.lastCall + ".\n";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceEntry &device = devices[i];
    comment +=
        "# ASRL" + std::to_string(i + 1) + "::INSTR, device " + device.name +
        ": " + std::to_string(device.exchanges) + " exchange(s) with " +
        (device.port.empty() ? std::string("a port the trace does not name")
                             : trace::escaped(device.port)) +
        ".\n";
  }
  return comment;
}

} // namespace

Learned learnFromTrace(const std::string &trace, const std::string &source,
                       const std::string &device) {
  TracedSession session = readExchanges(trace, source);
  Learned learned;
  learned.notes = std::move(session.notes);
  std::vector<DeviceEntry> devices;
  for (const TracedPort &port : session.ports) {
    if (port.exchanges.empty()) {
      continue;
    }
    const std::string name =
        devices.empty() ? device
                        : device + "-" + std::to_string(devices.size() + 1);
    devices.push_back(deviceOf(port, name, learned.notes));
  }
  learned.deviceFile =
      commentOf(source, session, devices) + deviceFile(devices);
  return learned;
}

} // namespace vovidi::learn
