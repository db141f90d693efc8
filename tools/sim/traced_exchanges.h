// A trace read as exchanges: each command a host sent to a port, and every
// byte that came from the port after it, before the next command.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vovidi::learn {

// Why a file cannot be learned from: it is no trace, or holds no exchange.
class Refusal : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Exchange {
  std::string query;         // the command as the host gave it, without its end
  std::string received;      // the reply's bytes, its line end included
  bool read = false;         // the host read after it
  bool timedOut = false;     // a read after it ended without its bytes
  bool unknownReply = false; // what came is not all in the trace: a block
};

struct TracedPort {
  std::string name; // as the host opened it; empty where no open is traced
  std::string mode; // the mode string of its first open
  std::vector<Exchange> exchanges;
  std::vector<std::string> commandEnds; // the end each command was sent with
};

struct TracedSession {
  std::string firstCall; // the first and last lines' times
  std::string lastCall;
  std::vector<TracedPort> ports;  // in the order the trace first names them
  std::vector<std::string> notes; // lines passed over, and why
};

// Every exchange of the trace's text; `source` names the file in notes.
// Throws Refusal for a text that is no trace, or holds no exchange.
TracedSession readExchanges(const std::string &trace,
                            const std::string &source);

} // namespace vovidi::learn
