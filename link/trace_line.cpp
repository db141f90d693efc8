// How a line of the trace is written: appended in place to one string sized
// for it beforehand, so that a line costs one allocation, or none where the
// string is kept from the line before.
#include "link/trace_line.h"

#include <cstring>

namespace vovidi::trace {

namespace {

// How each byte is shown: as itself (0), or after a backslash as the
// letter given, 'x' followed by two hexadecimal digits. Looked up, so that
// the common byte costs one test.
struct Escapes {
  char after[256];
};

constexpr Escapes makeEscapes() {
  Escapes escapes{};
  for (int byte = 0; byte < 256; ++byte) {
    escapes.after[byte] = byte >= 0x20 && byte < 0x7F ? 0 : 'x';
  }
  escapes.after[static_cast<int>('"')] = '"';
  escapes.after[static_cast<int>('\\')] = '\\';
  escapes.after[static_cast<int>('\r')] = 'r';
  escapes.after[static_cast<int>('\n')] = 'n';
  escapes.after[static_cast<int>('\t')] = 't';
  return escapes;
}

constexpr Escapes kEscapes = makeEscapes();

void appendEscaped(std::string &text, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const char after = kEscapes.after[byte];
    if (after == 0) {
      text.push_back(c);
      continue;
    }
    text.push_back('\\');
    text.push_back(after);
    if (after == 'x') {
      text.push_back(digits[byte >> 4]);
      text.push_back(digits[byte & 15]);
    }
  }
}

// Whole bytes, quoted: every byte escaped takes at most four.
constexpr std::size_t kQuotedBytesPerByte = 4;
constexpr std::size_t kQuotes = 2;

void appendQuoted(std::string &line, std::string_view bytes) {
  line.push_back('"');
  appendEscaped(line, bytes);
  line.push_back('"');
}

void appendField(std::string &line, const Field &field) {
  line.append(" ").append(field.name).append("=");
  switch (field.kind) {
  case Field::Kind::Text:
    if (field.null) {
      line.append("null");
    } else {
      appendQuoted(line, field.value);
    }
    break;
  case Field::Kind::Bytes:
    line.append(NumberText(field.value.size()).view()).append(" ");
    appendQuoted(line, field.value);
    break;
  case Field::Kind::Word:
    line.append(field.value);
    break;
  }
}

// Room for the field at its longest: " name=", a count of bytes and the
// bytes quoted.
std::size_t longestField(const Field &field) {
  constexpr std::size_t kCount = 21; // 20 digits and the space after them
  return 2 + std::strlen(field.name) + kCount + kQuotes +
         kQuotedBytesPerByte * field.value.size();
}

// As printf's %0*d: at least `width` characters, the sign counted, zeros
// between the sign and the digits.
void appendPadded(std::string &line, int value, std::size_t width) {
  const NumberText text(value);
  std::string_view digits = text.view();
  if (value < 0) {
    line.push_back('-');
    digits.remove_prefix(1);
    width = width > 0 ? width - 1 : 0;
  }
  if (digits.size() < width) {
    line.append(width - digits.size(), '0');
  }
  line.append(digits);
}

// YYYY-MM-DD HH:MM:SS.mmm
void appendStart(std::string &line, const platform::LocalTime &t) {
  struct Part {
    int value;
    std::size_t width;
    char after; // none after the last
  };
  const Part parts[] = {{t.year, 4, '-'},     {t.month, 2, '-'},
                        {t.day, 2, ' '},      {t.hour, 2, ':'},
                        {t.minute, 2, ':'},   {t.second, 2, '.'},
                        {t.millisecond, 3, 0}};
  for (const Part &part : parts) {
    appendPadded(line, part.value, part.width);
    if (part.after != 0) {
      line.push_back(part.after);
    }
  }
}

// Milliseconds to the microsecond, in integers: a host's locale has no say
// in the decimal point.
void appendMilliseconds(std::string &line, std::int64_t microseconds) {
  const std::int64_t whole = microseconds > 0 ? microseconds : 0;
  line.append(NumberText(whole / 1000).view()).push_back('.');
  appendPadded(line, static_cast<int>(whole % 1000), 3);
  line.append("ms");
}

} // namespace

std::string escaped(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  appendEscaped(text, bytes);
  return text;
}

void formatLine(const Record &record, const Stamp &stamp, std::string &line) {
  // The stamp, the function, the status and the time at their longest.
  constexpr std::size_t kFixed = 160;
  std::size_t longest = kFixed + std::strlen(record.function);
  for (const Field &field : record.arguments) {
    longest += longestField(field);
  }
  for (const Field &field : record.results) {
    longest += longestField(field);
  }
  for (const Box &box : record.boxes) {
    longest += 20 + 2 * kQuotes +
               kQuotedBytesPerByte * (box.text.size() + box.caption.size());
  }
  line.clear();
  line.reserve(longest + 24);

  appendStart(line, stamp.startedAt);
  line.append(" pid=").append(NumberText(stamp.processId).view());
  if (stamp.instrument != 0) {
    line.append(" instrument=").append(NumberText(stamp.instrument).view());
  }
  line.append(" ").append(record.function);
  for (const Field &field : record.arguments) {
    appendField(line, field);
  }
  if (!record.results.empty()) {
    line.append(" ->");
  }
  for (const Field &field : record.results) {
    appendField(line, field);
  }
  for (const Box &box : record.boxes) {
    line.append(" box=");
    appendQuoted(line, box.text);
    line.append(" caption=");
    appendQuoted(line, box.caption);
  }
  line.append(" status=").append(NumberText(stamp.status).view());
  line.append(" took=");
  appendMilliseconds(line, stamp.tookMicroseconds);
  line.push_back('\n');
}

std::string formatLine(const Record &record, const Stamp &stamp) {
  std::string line;
  formatLine(record, stamp, line);
  return line;
}

} // namespace vovidi::trace
