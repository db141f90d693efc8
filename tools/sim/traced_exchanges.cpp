#include "tools/sim/traced_exchanges.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "link/trace_line.h"
#include "tools/sim/trace_reader.h"

namespace vovidi::learn {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The calls that read what the port sent, and the fields of their lines
// that hold its bytes, in the order they came.
const std::set<std::string> kReads = {"SerGet",     "SerGetNum",   "SerGetChar",
                                      "VdiGetLine", "VdiGetNum",   "VdiGetChar",
                                      "VdiRead",    "VdiReadBlock"};
const std::set<std::string> kByteFields = {"skipped", "line", "dropped",
                                           "ch",      "byte", "data"};

// One instrument of one process: its port, the exchange its bytes now go
// to, and the one before, which the line end that begins the next read
// still belongs to.
struct Host {
  std::size_t port = 0;
  std::optional<std::size_t> current;
  std::optional<std::size_t> previous;
};

class Reader {
public:
  Reader(const std::string &source, TracedSession &session)
      : source_(source), session_(session) {}

  void take(const TraceCall &call, std::size_t lineNumber);

private:
  using HostKey = std::pair<std::string, std::int32_t>;

  std::size_t portNamed(const std::string &name, const std::string &mode);
  Host &hostOf(const TraceCall &call);
  void opened(const TraceCall &call, std::size_t lineNumber);
  void sent(const TraceCall &call, std::size_t lineNumber);
  void received(const TraceCall &call, std::size_t lineNumber);
  void receivedBytes(Host &host, const std::string &bytes);
  std::string where(std::size_t lineNumber) const {
    return source_ + ":" + std::to_string(lineNumber);
  }

  const std::string &source_;
  TracedSession &session_;
  std::map<HostKey, Host> hosts_;
};

std::size_t Reader::portNamed(const std::string &name,
                              const std::string &mode) {
  for (std::size_t i = 0; i < session_.ports.size(); ++i) {
    if (session_.ports[i].name == name) {
      return i;
    }
  }
  session_.ports.push_back(TracedPort{name, mode, {}, {}});
  return session_.ports.size() - 1;
}

// A host whose open came before the trace began talks to a port it does
// not name.
Host &Reader::hostOf(const TraceCall &call) {
  const HostKey key{call.processId, call.instrument};
  const auto found = hosts_.find(key);
  if (found != hosts_.end()) {
    return found->second;
  }
  return hosts_[key] = Host{portNamed("", ""), {}, {}};
}

// A handle is a number from 1 up; anything else in its place (an edited or
// damaged line) names no instrument the later lines could mean.
std::optional<std::int32_t> handleIn(const std::string &word) {
  std::int32_t handle = 0;
  const char *end = word.data() + word.size();
  const std::from_chars_result read = std::from_chars(word.data(), end, handle);
  if (read.ec != std::errc() || read.ptr != end || handle < 1) {
    return std::nullopt;
  }
  return handle;
}

void Reader::opened(const TraceCall &call, std::size_t lineNumber) {
  const TraceField *port = call.argument("port");
  const TraceField *mode = call.argument("mode");
  const TraceField *handle = call.result("instrument");
  if (call.status != 1 || port == nullptr ||
      (call.function == "VdiOpen" && handle == nullptr)) {
    return;
  }
  std::int32_t instrument = 0;
  if (handle != nullptr) {
    const std::optional<std::int32_t> number = handleIn(handle->value);
    if (!number) {
      session_.notes.push_back(where(lineNumber) +
                               ": an open whose handle is no number, passed "
                               "over");
      return;
    }
    instrument = *number;
  }
  hosts_[{call.processId, instrument}] =
      Host{portNamed(port->value, mode != nullptr ? mode->value : ""), {}, {}};
}

void Reader::sent(const TraceCall &call, std::size_t lineNumber) {
  Host &host = hostOf(call);
  const TraceField *text = call.argument("text");
  const TraceField *wire = call.result("sent");
  TracedPort &port = session_.ports[host.port];
  if (host.current && !port.exchanges[*host.current].received.empty()) {
    host.previous = host.current;
  }
  host.current.reset();
  if (call.status != 1 || text == nullptr || wire == nullptr ||
      wire->value.compare(0, text->value.size(), text->value) != 0) {
    session_.notes.push_back(where(lineNumber) +
                             ": a command that did not go whole, passed over");
    return;
  }
  port.commandEnds.push_back(wire->value.substr(text->value.size()));
  port.exchanges.push_back(Exchange{text->value, {}, false, false, false});
  host.current = port.exchanges.size() - 1;
}

// A line end that begins a reply's bytes ends the reply before it.
void Reader::receivedBytes(Host &host, const std::string &bytes) {
  std::vector<Exchange> &exchanges = session_.ports[host.port].exchanges;
  for (const char byte : bytes) {
    const bool startsReply =
        !host.current || exchanges[*host.current].received.empty();
    if (startsReply && isLineEnd(byte) && host.previous) {
      exchanges[*host.previous].received.push_back(byte);
    } else if (host.current) {
      exchanges[*host.current].received.push_back(byte);
    }
  }
}

void Reader::received(const TraceCall &call, std::size_t lineNumber) {
  Host &host = hostOf(call);
  std::string bytes;
  const TraceField *end = nullptr;
  for (const TraceField &field : call.results) {
    if (kByteFields.count(field.name) != 0) {
      bytes += field.value;
    } else if (field.name == "end") {
      end = &field;
      if (field.value.size() == 1) {
        bytes += field.value;
      }
    }
  }
  receivedBytes(host, bytes);
  if (!host.current) {
    return;
  }
  Exchange &exchange = session_.ports[host.port].exchanges[*host.current];
  exchange.read = true;
  if (end != nullptr ? end->value == "timeout" : call.status == 0) {
    exchange.timedOut = true;
  }
  const TraceField *length = call.result("length");
  const TraceField *data = call.result("data");
  if (call.function == "VdiReadBlock" ||
      (length != nullptr && data != nullptr &&
       length->value != std::to_string(data->value.size()))) {
    exchange.unknownReply = true;
    session_.notes.push_back(
        where(lineNumber) + ": the reply to '" +
        trace::escaped(exchange.query) +
        "' is not all in the trace (a block, or data it shows only in part); "
        "the command is left out");
  }
}

void Reader::take(const TraceCall &call, std::size_t lineNumber) {
  if (call.function == "SerOpen" || call.function == "VdiOpen") {
    opened(call, lineNumber);
  } else if (call.function == "SerPut" || call.function == "VdiPut") {
    sent(call, lineNumber);
  } else if (kReads.count(call.function) != 0) {
    received(call, lineNumber);
  } else if (call.function == "SerClose" || call.function == "VdiClose") {
    hosts_.erase({call.processId, call.instrument});
  }
}

} // namespace

TracedSession readExchanges(const std::string &trace,
                            const std::string &source) {
  if (trace.empty()) {
    throw Refusal("not a trace of the library: it is empty");
  }
  TracedSession session;
  Reader reader(source, session);
  std::size_t number = 0;
  for (std::size_t start = 0; start < trace.size();) {
    const std::size_t end = std::min(trace.find('\n', start), trace.size());
    const std::string_view line(trace.data() + start, end - start);
    const bool last = end + 1 >= trace.size();
    start = end + 1;
    ++number;
    const std::optional<TraceCall> call = readTraceLine(line);
    if (call) {
      if (session.firstCall.empty()) {
        session.firstCall = call->startedAt;
      }
      session.lastCall = call->startedAt;
      reader.take(*call, number);
      continue;
    }
    // The renaming keeps lines whole, but a file cut by other means (a
    // copy of its end, a disk that filled) begins or ends in part of one.
    // Two lines of something else are no trace at all.
    if (number > 1 && session.firstCall.empty()) {
      throw Refusal("not a trace of the library: line 1 is no line of one");
    }
    if (number > 1 && !last) {
      throw Refusal("not a trace of the library: line " +
                    std::to_string(number) + " is no line of one");
    }
    session.notes.push_back(source + ":" + std::to_string(number) +
                            ": a line cut short, passed over");
  }
  if (session.firstCall.empty()) {
    throw Refusal("not a trace of the library: line 1 is no line of one");
  }
  for (const TracedPort &port : session.ports) {
    if (!port.exchanges.empty()) {
      return session;
    }
  }
  throw Refusal("no exchanges: the trace holds no command sent to a port");
}

} // namespace vovidi::learn
