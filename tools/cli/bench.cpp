#include "tools/cli/bench.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "tools/cli/conversation.h"
#include "tools/cli/instrument.h"
#include "tools/cli/query.h"

namespace vovidi::cli {

namespace {

using vovidi::logger::Problem;
using vovidi::logger::Reply;
using vovidi::logger::Source;

// The longest reply the logger reads numbers from: a reading, or a few
// hundred of them, fits.
constexpr std::int32_t kLongestReply = 1 << 16;

// What a failed read leaves, by the library's reason: a wait that ran out
// or was cancelled leaves the line usable; anything else failed it.
Problem problemOf(const std::string &reason) {
  if (reason.rfind("timed out", 0) == 0) {
    return Problem::Timeout;
  }
  return reason == "cancelled" ? Problem::Cancelled : Problem::Gone;
}

// One reply line, read to its end however long.
bool readLine(Instrument &instrument, std::string &line, bool &tooLong) {
  std::vector<char> buffer(kLongestReply + 1);
  std::int32_t length = 0;
  tooLong = false;
  if (!instrument.getLine(buffer.data(), kLongestReply + 1, length)) {
    return false;
  }
  line.assign(buffer.data(), static_cast<std::size_t>(length));
  // The rest of a cut line, so that the next reply read is the next
  // query's.
  while (length == kLongestReply) {
    tooLong = true;
    if (!instrument.getLine(buffer.data(), kLongestReply + 1, length)) {
      return false;
    }
  }
  return true;
}

Reply readNumbers(Instrument &instrument, const std::string &query) {
  Reply reply;
  if (!instrument.put(query)) {
    reply.problem = Problem::Gone;
    reply.message = cannotSendMessage(query, instrument.reason());
    return reply;
  }
  std::string line;
  bool tooLong = false;
  if (!readLine(instrument, line, tooLong)) {
    const std::string reason = instrument.reason();
    reply.problem = problemOf(reason);
    reply.message = noReplyMessage(query, reason);
    return reply;
  }
  const auto numbers = vovidi::logger::numbersOf(line);
  if (!numbers || tooLong) {
    reply.problem = Problem::NotANumber;
    reply.message = noReplyMessage(
        query, tooLong ? "no number: the reply is longer than " +
                             std::to_string(kLongestReply) + " bytes"
                       : "no number: \"" + shownCommand(line) + "\"");
    return reply;
  }
  reply.numbers = *numbers;
  return reply;
}

// Sends the source's setup; a query among it has its reply read and
// dropped, so that it is not taken for the first round's. False, having
// said why, when any of it fails.
bool setUp(Instrument &instrument, const Source &source, bool allReplies) {
  for (const std::string &command : source.setup) {
    if (!instrument.put(command)) {
      std::fprintf(stderr, "%s\n",
                   cannotSendMessage(command, instrument.reason()).c_str());
      return false;
    }
    std::string line;
    bool tooLong = false;
    if ((allReplies || isQuery(command)) &&
        !readLine(instrument, line, tooLong)) {
      std::fprintf(stderr, "%s\n",
                   noReplyMessage(command, instrument.reason()).c_str());
      return false;
    }
  }
  return true;
}

// A serial source opened with RTS/CTS: its mode string begins with R.
bool rtsCtsOf(const Source &source) {
  return !source.mode.empty() && source.mode[0] == 'R';
}

} // namespace

// Nothing is opened before the paths are known good, and no round is
// taken before every instrument is open and set up: a bench half ready
// would log rows that only look complete.
bool logBench(const InstrumentFunctions &library, const Options &options) {
  const vovidi::logger::Plan &plan = options.log;
  if (!vovidi::logger::checkPaths(plan)) {
    return false;
  }
  std::vector<std::unique_ptr<Instrument>> instruments;
  for (const Source &source : plan.sources) {
    instruments.push_back(std::make_unique<Instrument>(library));
    Instrument &instrument = *instruments.back();
    if (!instrument.openPort(source.port, source.mode)) {
      std::fprintf(stderr, "%s\n",
                   cannotOpenMessage(source.port, instrument.reason()).c_str());
      return false;
    }
  }
  for (std::size_t s = 0; s < plan.sources.size(); ++s) {
    if (!setUp(*instruments[s], plan.sources[s], options.allReplies)) {
      std::fprintf(stderr, "vovidi: the setup of %s failed: no round taken\n",
                   plan.sources[s].port.c_str());
      return false;
    }
  }
  std::vector<vovidi::logger::Reader> readers;
  for (const std::unique_ptr<Instrument> &instrument : instruments) {
    Instrument *one = instrument.get();
    readers.push_back(
        {[one](const std::string &query) { return readNumbers(*one, query); },
         [one] { (void)one->library().VdiCancel(one->handle()); }});
  }
  const vovidi::logger::Outcome outcome =
      vovidi::logger::logReadings(plan, readers);
  bool closed = true;
  for (std::size_t s = 0; s < instruments.size(); ++s) {
    if (!instruments[s]->closePort()) {
      std::fprintf(stderr, "vovidi: cannot close %s: %s\n",
                   plan.sources[s].port.c_str(),
                   instruments[s]->reason().c_str());
      closed = false;
    }
  }
  if (!outcome.succeeded && !vovidi::logger::interrupted()) {
    for (const Source &source : plan.sources) {
      lookAtThePort(source.port, rtsCtsOf(source));
    }
  }
  return closed && outcome.succeeded;
}

} // namespace vovidi::cli
