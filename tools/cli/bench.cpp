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

// An instrument of the bench, and the buffer its replies are read into,
// made once: every query of every round reads into it.
struct Member {
  explicit Member(const InstrumentFunctions &library) : instrument(library) {}
  Instrument instrument;
  std::vector<char> reply = std::vector<char>(kLongestReply + 1);
};

// One reply line, read to its end however long.
bool readLine(Member &member, std::string &line, bool &tooLong) {
  std::int32_t length = 0;
  if (!member.instrument.getWholeLine(member.reply.data(), kLongestReply + 1,
                                      length, tooLong)) {
    return false;
  }
  line.assign(member.reply.data(), static_cast<std::size_t>(length));
  return true;
}

Reply readNumbers(Member &member, const std::string &query) {
  Instrument &instrument = member.instrument;
  Reply reply;
  if (!instrument.put(query)) {
    reply.problem = Problem::Gone;
    reply.message = cannotSendMessage(query, instrument.reason());
    return reply;
  }
  std::string line;
  bool tooLong = false;
  if (!readLine(member, line, tooLong)) {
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
bool setUp(Member &member, const Source &source, bool allReplies) {
  Instrument &instrument = member.instrument;
  for (const std::string &command : source.setup) {
    if (!instrument.put(command)) {
      std::fprintf(stderr, "%s\n",
                   cannotSendMessage(command, instrument.reason()).c_str());
      return false;
    }
    std::string line;
    bool tooLong = false;
    if ((allReplies || isQuery(command)) && !readLine(member, line, tooLong)) {
      std::fprintf(stderr, "%s\n",
                   noReplyMessage(command, instrument.reason()).c_str());
      return false;
    }
  }
  return true;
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
  std::vector<std::unique_ptr<Member>> members;
  for (const Source &source : plan.sources) {
    members.push_back(std::make_unique<Member>(library));
    Instrument &instrument = members.back()->instrument;
    if (!instrument.openPort(source.port, source.mode)) {
      std::fprintf(stderr, "%s\n",
                   cannotOpenMessage(source.port, instrument.reason()).c_str());
      return false;
    }
  }
  for (std::size_t s = 0; s < plan.sources.size(); ++s) {
    if (!setUp(*members[s], plan.sources[s], options.allReplies)) {
      std::fprintf(stderr, "vovidi: the setup of %s failed: no round taken\n",
                   plan.sources[s].port.c_str());
      return false;
    }
  }
  std::vector<vovidi::logger::Reader> readers;
  for (const std::unique_ptr<Member> &member : members) {
    Member *one = member.get();
    readers.push_back(
        {[one](const std::string &query) { return readNumbers(*one, query); },
         [one] {
           (void)one->instrument.library().VdiCancel(one->instrument.handle());
         }});
  }
  const vovidi::logger::Outcome outcome =
      vovidi::logger::logReadings(plan, readers);
  bool closed = true;
  for (std::size_t s = 0; s < members.size(); ++s) {
    Instrument &instrument = members[s]->instrument;
    if (!instrument.closePort()) {
      std::fprintf(stderr, "vovidi: cannot close %s: %s\n",
                   plan.sources[s].port.c_str(), instrument.reason().c_str());
      closed = false;
    }
  }
  if (!outcome.succeeded && !vovidi::logger::interrupted()) {
    for (const Source &source : plan.sources) {
      lookAtThePort(source.port, source.mode);
    }
  }
  return closed && outcome.succeeded;
}

} // namespace vovidi::cli
