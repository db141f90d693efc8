#include "sim/instrument.h"

#include <algorithm>

namespace vovidi::sim {

namespace {

// A line longer than this is not a command: the instrument keeps no more
// of it, and answers it as a command it does not know.
constexpr std::size_t kLongestLine = 4096;

constexpr Nanoseconds kMillisecond = 1000000;

// When the n-th byte of a burst that starts at `start` has crossed: its
// last bit is in, so the time is rounded up. In half bit times, for a frame
// with 1.5 stop bits.
Nanoseconds crossed(Nanoseconds start, std::size_t n, unsigned baud,
                    unsigned halfBitsPerByte) {
  const auto halfBits =
      static_cast<Nanoseconds>(n) * halfBitsPerByte * 1000000000LL;
  const auto halfBitRate = 2 * static_cast<Nanoseconds>(baud);
  return start + (halfBits + halfBitRate - 1) / halfBitRate;
}

Nanoseconds fromMilliseconds(double ms) {
  return static_cast<Nanoseconds>(ms * static_cast<double>(kMillisecond));
}

} // namespace

Instrument::Instrument(DeviceModel device, Nanoseconds now)
    : responder_(std::move(device)), pace_(responder_.model().pace),
      baud_(responder_.model().baud), inboundFree_(now), outboundFree_(now) {}

Nanoseconds Instrument::byteTime() const {
  return pace_ ? halfBitsPerByte_ * 1000000000LL /
                     (2 * static_cast<Nanoseconds>(baud_))
               : 0;
}

void Instrument::setLine(unsigned baud, unsigned halfBitsPerByte) {
  if (baud > 0 && halfBitsPerByte > 0) {
    baud_ = baud;
    halfBitsPerByte_ = halfBitsPerByte;
  }
}

// Bytes in one burst are spaced from its start, so that the times do not
// gather the rounding of each byte's.
void Instrument::send(const unsigned char *bytes, std::size_t length,
                      Nanoseconds now) {
  advance(now);
  const Nanoseconds start = std::max(now, inboundFree_);
  for (std::size_t i = 0; i < length; ++i) {
    inbound_.emplace_back(pace_ ? crossed(start, i + 1, baud_, halfBitsPerByte_)
                                : start,
                          bytes[i]);
  }
  if (length > 0) {
    inboundFree_ = inbound_.back().first;
  }
  advance(now);
}

std::size_t Instrument::receive(unsigned char *out, std::size_t room,
                                Nanoseconds now) {
  advance(now);
  std::size_t taken = 0;
  while (taken < room && !outbound_.empty() && outbound_.front().first <= now) {
    out[taken++] = outbound_.front().second;
    outbound_.pop_front();
  }
  return taken;
}

std::optional<Nanoseconds> Instrument::nextChange(Nanoseconds now) {
  advance(now);
  std::optional<Nanoseconds> next;
  const auto consider = [&](Nanoseconds at) {
    if (at > now && (!next || at < *next)) {
      next = at;
    }
  };
  if (!outbound_.empty()) {
    consider(std::max(outbound_.front().first, now + 1));
  }
  if (!inbound_.empty()) {
    consider(std::max(inbound_.front().first, now + 1));
  }
  for (Nanoseconds edge :
       {dsrOffFrom_, dsrOffUntil_, ctsOffFrom_, ctsOffUntil_}) {
    consider(edge);
  }
  return next;
}

bool Instrument::dsr(Nanoseconds now) {
  advance(now);
  return !(now >= dsrOffFrom_ && now < dsrOffUntil_);
}

bool Instrument::cts(Nanoseconds now) {
  advance(now);
  return !(now >= ctsOffFrom_ && now < ctsOffUntil_);
}

bool Instrument::sent(Nanoseconds now) {
  advance(now);
  return inbound_.empty();
}

std::vector<std::string> Instrument::takeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

void Instrument::advance(Nanoseconds now) {
  const std::string &end = responder_.model().inputEnd;
  const char last = end.back();
  // An end made of CR and LF is taken as a serial instrument takes it:
  // CR, LF or CR LF each end a line, CR LF at its LF.
  const bool crOrLf = end.find_first_not_of("\r\n") == std::string::npos;
  while (!inbound_.empty() && inbound_.front().first <= now) {
    const auto [at, byte] = inbound_.front();
    inbound_.pop_front();
    const char c = static_cast<char>(byte);
    // A CR with its LF already on the way leaves the end to the LF.
    const bool lfFollows = !inbound_.empty() && inbound_.front().second == '\n';
    const bool ends =
        crOrLf ? c == '\n' || (c == '\r' && !lfFollows) : c == last;
    // The LF of a CR LF whose CR came alone, and ended the line, ends
    // nothing more.
    const bool restOfCrLf = crOrLf && c == '\n' && endedAtCr_;
    endedAtCr_ = crOrLf && c == '\r' && ends;
    if (restOfCrLf) {
      continue;
    }
    if (!ends) {
      if (line_.size() < kLongestLine) {
        line_ += c;
      } else {
        lineTooLong_ = true;
      }
      continue;
    }
    // The line's end is its last byte; the others of it, and a CR or LF
    // of CR LF, are taken off.
    std::string line;
    line.swap(line_);
    if (lineTooLong_) {
      lineTooLong_ = false;
      Answer answer = responder_.refuse();
      answer.notes.push_back("a line longer than " +
                             std::to_string(kLongestLine) +
                             " bytes refused as a command error");
      respond(std::move(answer), at);
      continue;
    }
    const std::string rest = end.substr(0, end.size() - 1);
    if (!rest.empty() && line.size() >= rest.size() &&
        line.compare(line.size() - rest.size(), rest.size(), rest) == 0) {
      line.resize(line.size() - rest.size());
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.pop_back();
    }
    const auto first = line.find_first_not_of("\r\n");
    const bool replying = outboundFree_ > at;
    respond(responder_.answer(
                first == std::string::npos ? "" : line.substr(first), replying),
            at);
  }
}

void Instrument::respond(Answer answer, Nanoseconds at) {
  for (auto &note : answer.notes) {
    notes_.push_back(std::move(note));
  }
  const Behaviour &b = answer.behaviour;
  const double delay = b.delayMs ? *b.delayMs : responder_.model().delayMs;
  const Nanoseconds from = at + fromMilliseconds(delay);
  std::string bytes;
  if (answer.reply) {
    const std::string &end = responder_.model().replyEnd;
    bytes = *answer.reply + end;
    switch (b.fault) {
    case Fault::None:
      break;
    case Fault::NoReply:
      bytes.clear();
      break;
    case Fault::Garble:
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
      break;
    case Fault::Cut:
      bytes.resize(answer.reply->size() / 2);
      break;
    case Fault::Noise:
      bytes = noiseLine() + end;
      break;
    }
  }
  queueReply(bytes, from);
  const Nanoseconds replied = std::max(outboundFree_, from);
  if (b.dsrOffMs > 0) {
    dsrOffFrom_ = replied;
    dsrOffUntil_ = replied + fromMilliseconds(b.dsrOffMs);
  }
  if (b.ctsOffMs > 0) {
    ctsOffFrom_ = replied;
    ctsOffUntil_ = replied + fromMilliseconds(b.ctsOffMs);
  }
}

void Instrument::queueReply(std::string bytes, Nanoseconds from) {
  const Nanoseconds start = std::max(from, outboundFree_);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    outbound_.emplace_back(
        pace_ ? crossed(start, i + 1, baud_, halfBitsPerByte_) : start,
        static_cast<unsigned char>(bytes[i]));
  }
  if (!bytes.empty()) {
    outboundFree_ = outbound_.back().first;
  }
}

// Bytes of any value but the line's end, as a line picks up from a motor
// starting next to it.
std::string Instrument::noiseLine() {
  std::string line;
  const char last = responder_.model().replyEnd.empty()
                        ? '\n'
                        : responder_.model().replyEnd.back();
  const std::size_t length = 8 + noise_ % 17;
  while (line.size() < length) {
    noise_ = noise_ * 1103515245u + 12345u;
    const char c = static_cast<char>((noise_ >> 16) & 0xFF);
    if (c != last && c != '\r' && c != '\n') {
      line += c;
    }
  }
  return line;
}

} // namespace vovidi::sim
