/*
 * Turns a host's mode string into a PortMode and writes one back as text. Text without an '=' is
 * judged by its first byte alone; text with one is cut into items, and each key is looked up in a
 * table whose row holds the reader for its value. Readers fill a working copy, which reaches the
 * caller's mode only once the whole string has been read. Writing uses the same word tables in the
 * other direction, so a word added to a table is both read and written.
 */
#include "link/line_mode.h"

#include <cstring>
#include <iterator>

namespace {

using vovidi::kLongestQuote;
using vovidi::LineEnding;
using vovidi::PortMode;
using vovidi::platform::Handshake;
using vovidi::platform::handshakeWord;
using vovidi::platform::kParityLetters;
using vovidi::platform::kStopBitTexts;
using vovidi::platform::Parity;
using vovidi::platform::StopBits;

// Bytes compared and cased as ASCII, whatever locale the host has set.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so a word in the tables must be lower case already or nothing would match
// it.
bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lowered(text[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

bool isSeparator(char c) { return c == ' ' || c == ',' || c == ';'; }

// The first byte of a word of old, which chose the handshake.
bool choosesRtsCts(char firstByte) { return lowered(firstByte) == 'r'; }

template <typename Value> struct Word {
  std::string_view word;
  Value value;
};

// In the order the reasons list them; the first word of each value is the
// one a formatted mode writes.
constexpr Word<Handshake> kHandshakes[] = {
    {handshakeWord(Handshake::Dsr), Handshake::Dsr},
    {handshakeWord(Handshake::DsrCts), Handshake::DsrCts},
    {handshakeWord(Handshake::Cts), Handshake::Cts},
    {handshakeWord(Handshake::XonXoff), Handshake::XonXoff},
    {handshakeWord(Handshake::None), Handshake::None}};
// A LineEnding without a row here could not be chosen by a host, and formatPortMode would write it
// as "eol=" with no value.
constexpr Word<LineEnding> kLineEndings[] = {{"crlf", LineEnding::CrLf},
                                             {"cr", LineEnding::Cr},
                                             {"lf", LineEnding::Lf},
                                             {"none", LineEnding::None}};

// Leaves value as it was when no word matches, so a failed lookup changes nothing in the mode.
template <typename Value, std::size_t count>
bool readWord(std::string_view text, const Word<Value> (&words)[count],
              Value &value) {
  for (const Word<Value> &w : words) {
    if (sameWord(text, w.word)) {
      value = w.value;
      return true;
    }
  }
  return false;
}

// The reverse of readWord: the first row with the value wins, and a value with no row gives an
// empty view.
template <typename Value, std::size_t count>
std::string_view wordFor(Value value, const Word<Value> (&words)[count]) {
  for (const Word<Value> &w : words) {
    if (w.value == value) {
      return w.word;
    }
  }
  return {};
}

// The array's last byte is left out of the count, so readFrame cannot match it as a parity letter.
constexpr std::size_t kParities = sizeof kParityLetters - 1;

// Decimal digits, all of them, as a count that stops growing past limit, so
// that no run of digits overflows.
bool readDigits(std::string_view text, std::int64_t limit,
                std::int64_t &number) {
  if (text.empty()) {
    return false;
  }
  number = 0;
  for (const char c : text) {
    if (!isDigit(c)) {
      return false;
    }
    // With limit 3600, "99999" grows to 9999 and stops there, while later characters are still
    // checked to be digits. The result stays above the limit, so the caller's range check must
    // follow; a number over the limit is not refused here.
    if (number <= limit) {
      number = number * 10 + (c - '0');
    }
  }
  return true;
}

// The reasons below spell the bounds out.
static_assert(vovidi::kLowestBaudRate == 50 &&
              vovidi::kHighestBaudRate == 4'000'000);
static_assert(vovidi::kShortestWaitMicroseconds == 100'000 &&
              vovidi::kLongestWaitMicroseconds == 3'600'000'000);
static_assert(vovidi::kLongestModeWithSettings == 256);

// Each reads its value into the mode: null when it did, else what the key
// takes, for the reason.
using Reader = const char *(*)(std::string_view value, PortMode &mode);

const char *readBaud(std::string_view value, PortMode &mode) {
  std::int64_t baud = 0;
  if (!readDigits(value, vovidi::kHighestBaudRate, baud) ||
      baud < vovidi::kLowestBaudRate || baud > vovidi::kHighestBaudRate) {
    return "50 to 4000000";
  }
  mode.line.baudRate = static_cast<std::uint32_t>(baud);
  return nullptr;
}

const char *readFrame(std::string_view value, PortMode &mode) {
  const char *const allowed = "data bits 5-8, parity NEOMS, stop bits 1 1.5 2";
  // Three bytes are the least a frame needs: data bits, parity letter, stop bits. The size is
  // tested first because value[1] and substr(2) below rely on it.
  if (value.size() < 3 || value[0] < '5' || value[0] > '8') {
    return allowed;
  }
  // The position found becomes the Parity value by a cast, so kParityLetters must keep the order
  // of that enum. The same holds for kStopBitTexts and StopBits.
  std::size_t parity = 0;
  while (parity < kParities &&
         lowered(kParityLetters[parity]) != lowered(value[1])) {
    ++parity;
  }
  std::size_t stop = 0;
  // The whole rest of the value must match: "5N1.5" compares "1.5", and "8N1x" is refused because
  // "1x" is no stop bit text.
  while (stop < std::size(kStopBitTexts) &&
         kStopBitTexts[stop] != value.substr(2)) {
    ++stop;
  }
  if (parity == kParities || stop == std::size(kStopBitTexts)) {
    return allowed;
  }
  const auto dataBits = static_cast<std::uint8_t>(value[0] - '0');
  const auto stopBits = static_cast<StopBits>(stop);
  // A UART sends 1.5 stop bits only with 5 data bits, and with 5 it makes
  // 1.5 of a request for 2.
  if (dataBits == 5 && stopBits == StopBits::Two) {
    return "5 data bits take 1 or 1.5 stop bits";
  }
  if (dataBits != 5 && stopBits == StopBits::OneAndHalf) {
    return "1.5 stop bits only with 5 data bits";
  }
  // Written only after every check, so a refused frame leaves all three fields alone.
  mode.line.dataBits = dataBits;
  mode.line.parity = static_cast<Parity>(parity);
  mode.line.stopBits = stopBits;
  return nullptr;
}

const char *readHandshake(std::string_view value, PortMode &mode) {
  return readWord(value, kHandshakes, mode.line.handshake)
             ? nullptr
             : "dsr, dsr+cts, cts, xon or none";
}

// Seconds as digits with an optional point and up to six decimals, kept to
// the microsecond.
const char *readWait(std::string_view value, PortMode &mode) {
  const char *const allowed = "0.1 to 3600 seconds, to the microsecond";
  constexpr std::int64_t kMicroseconds = 1'000'000;
  // Without a point the fraction counts as "0", so "5" reads as five seconds. "5." has an empty
  // fraction and ".5" empty seconds, and readDigits refuses both.
  const std::size_t point = value.find('.');
  const std::string_view fraction = point == std::string_view::npos
                                        ? std::string_view("0")
                                        : value.substr(point + 1);
  std::int64_t seconds = 0;
  std::int64_t fractionDigits = 0;
  // Seconds stop growing soon after 3600, which keeps the multiplication below far from
  // overflowing 64 bits.
  if (!readDigits(value.substr(0, point),
                  vovidi::kLongestWaitMicroseconds / kMicroseconds, seconds) ||
      fraction.size() > 6 ||
      !readDigits(fraction, kMicroseconds, fractionDigits)) {
    return allowed;
  }
  std::int64_t microseconds = fractionDigits;
  // Scales by the number of decimals written, not by their value, so leading zeros count: "1.05"
  // gives 5, multiplied by ten four times to 50000, and with the whole second 1050000.
  for (std::size_t i = fraction.size(); i < 6; ++i) {
    microseconds *= 10;
  }
  microseconds += seconds * kMicroseconds;
  // The bounds are tested on the sum, because 3600 seconds pass alone but "3600.000001" is over
  // the limit.
  if (microseconds < vovidi::kShortestWaitMicroseconds ||
      microseconds > vovidi::kLongestWaitMicroseconds) {
    return allowed;
  }
  mode.waitMicroseconds = microseconds;
  return nullptr;
}

const char *readEol(std::string_view value, PortMode &mode) {
  return readWord(value, kLineEndings, mode.eol) ? nullptr
                                                 : "crlf, cr, lf or none";
}

// One row per key. The reader stores the value, and given points at the flag that records that the
// host named it.
struct Setting {
  std::string_view key;
  Reader read;
  // Null for the wait, which is named when the mode holds one.
  bool PortMode::Given::*given;
};

constexpr Setting kSettings[] = {
    {"baud", readBaud, &PortMode::Given::baud},
    {"frame", readFrame, &PortMode::Given::frame},
    {"handshake", readHandshake, &PortMode::Given::handshake},
    {"wait", readWait, nullptr},
    {"eol", readEol, &PortMode::Given::eol},
};

// What a reason quotes of a text a host gave, which may be of any length.
std::string quoted(std::string_view text) {
  if (text.size() <= kLongestQuote) {
    return "'" + std::string(text) + "'";
  }
  // The dots count towards the limit: a text of 41 bytes is cut to 37 and three dots, 40 in all
  // between the quotes.
  return "'" + std::string(text.substr(0, kLongestQuote - 3)) + "...'";
}

// Always yields false, so a caller can set the reason and fail in one return.
bool refused(std::string &reason, const std::string &why) {
  reason = "mode: " + why;
  return false;
}

// The next item of text from position on, none at the end.
std::string_view nextItem(std::string_view text, std::size_t &position) {
  // A run of separators is skipped as one, so "baud=9600, eol=lf" has two items and an empty item
  // can only mean the end of the text.
  while (position < text.size() && isSeparator(text[position])) {
    ++position;
  }
  const std::size_t start = position;
  while (position < text.size() && !isSeparator(text[position])) {
    ++position;
  }
  return text.substr(start, position - start);
}

// A list of items, the first of which may be the word of old.
bool readSettings(std::string_view text, PortMode &mode, std::string &reason) {
  // One flag for each row of kSettings, by the same index. A repeated key is refused even when
  // both values agree.
  bool seen[std::size(kSettings)] = {};
  std::string_view firstWord;
  std::size_t position = 0;
  for (bool first = true;; first = false) {
    const std::string_view item = nextItem(text, position);
    if (item.empty()) {
      return true;
    }
    const std::size_t equals = item.find('=');
    // Only the first item may lack an '='. A word that does not start with 'r' or 'R' is accepted
    // and changes nothing.
    if (equals == std::string_view::npos && first) {
      firstWord = item;
      if (choosesRtsCts(item[0])) {
        mode.line.handshake = Handshake::DsrCts;
      }
      continue;
    }
    if (equals == std::string_view::npos || equals == 0) {
      return refused(reason, quoted(item) + " is not a setting (key=value)");
    }
    const std::string_view key = item.substr(0, equals);
    std::size_t index = 0;
    while (index < std::size(kSettings) &&
           !sameWord(key, kSettings[index].key)) {
      ++index;
    }
    if (index == std::size(kSettings)) {
      return refused(reason, "unknown key " + quoted(key));
    }
    const Setting &setting = kSettings[index];
    if (seen[index]) {
      return refused(reason, std::string(setting.key) + " given twice");
    }
    seen[index] = true;
    // "R handshake=cts" is refused, as the later setting would silently replace the choice of the
    // first word. "x handshake=cts" reads, since that word chose nothing.
    if (setting.given == &PortMode::Given::handshake && !firstWord.empty() &&
        choosesRtsCts(firstWord[0])) {
      return refused(reason, quoted(firstWord) +
                                 " and handshake= both choose the handshake");
    }
    // Everything after the first '=' is the value, so a second '=' goes to the reader as part of
    // it.
    const std::string_view value = item.substr(equals + 1);
    if (const char *allowed = setting.read(value, mode)) {
      return refused(reason, "bad value " + quoted(value) + " for " +
                                 std::string(setting.key) + " (" + allowed +
                                 ")");
    }
    if (setting.given != nullptr) {
      mode.given.*setting.given = true;
    }
  }
}

} // namespace

namespace vovidi {

// Compares field by field, so a new field must be added here too. What was named counts:
// "baud=9600" differs from a mode that leaves the rate at the same default.
bool operator==(const PortMode &a, const PortMode &b) {
  return a.line == b.line && a.waitMicroseconds == b.waitMicroseconds &&
         a.eol == b.eol && a.given.baud == b.given.baud &&
         a.given.frame == b.given.frame &&
         a.given.handshake == b.given.handshake && a.given.eol == b.given.eol;
}

bool parsePortMode(const char *text, PortMode &mode, std::string &reason) {
  const char *const modeText = text == nullptr ? "" : text;
  PortMode read;
  // An empty text takes this path too: its first byte is the terminator, which gives plain Dsr.
  if (std::strchr(modeText, '=') == nullptr) {
    read.line.handshake = choosesRtsCts(modeText[0])
                              ? platform::Handshake::DsrCts
                              : platform::Handshake::Dsr;
    mode = read;
    return true;
  }
  const std::string_view settings(modeText);
  if (settings.size() > kLongestModeWithSettings) {
    return refused(reason, "longer than 256 bytes");
  }
  // Settings read before a bad one are already in the local copy, which is dropped here, so the
  // caller's mode stays whole.
  if (!readSettings(settings, read, reason)) {
    return false;
  }
  mode = read;
  return true;
}

std::string formatPortMode(const PortMode &mode) {
  std::string text;
  const auto add = [&text](std::string_view key, std::string_view value) {
    if (!text.empty()) {
      text += ' ';
    }
    text.append(key).append(value);
  };
  // Written only when the handshake was not named: "R" beside "handshake=" would be refused on
  // reading back. A mode that names nothing and keeps Dsr gives an empty string.
  if (!mode.given.handshake &&
      mode.line.handshake == platform::Handshake::DsrCts) {
    add("R", "");
  }
  if (mode.given.baud) {
    add("baud=", std::to_string(mode.line.baudRate));
  }
  if (mode.given.frame) {
    add("frame=", platform::frameText(mode.line));
  }
  if (mode.given.handshake) {
    add("handshake=", wordFor(mode.line.handshake, kHandshakes));
  }
  if (mode.waitMicroseconds) {
    std::string seconds = std::to_string(*mode.waitMicroseconds / 1'000'000);
    if (const std::int64_t fraction = *mode.waitMicroseconds % 1'000'000) {
      // Adding 1000000 keeps the leading zeros: a fraction of 50000 becomes "1050000", then
      // "050000" without its first digit, then "05" without the trailing zeros. The fraction is
      // not zero here, so a digit always remains.
      std::string digits = std::to_string(1'000'000 + fraction).substr(1);
      digits.erase(digits.find_last_not_of('0') + 1);
      seconds += "." + digits;
    }
    add("wait=", seconds);
  }
  if (mode.given.eol) {
    add("eol=", wordFor(mode.eol, kLineEndings));
  }
  return text;
}

} // namespace vovidi
