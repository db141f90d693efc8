// How a line of the trace is written.
#include "link/trace_line.h"

#include <cstdio>

namespace vovidi::trace {

namespace {

void appendField(std::string &line, const Field &field) {
  line.append(" ").append(field.name).append("=");
  switch (field.kind) {
  case Field::Kind::Text:
    line.append(field.null ? "null" : "\"" + escaped(field.value) + "\"");
    break;
  case Field::Kind::Bytes:
    line.append(NumberText(field.value.size()).view())
        .append(" \"")
        .append(escaped(field.value))
        .append("\"");
    break;
  case Field::Kind::Word:
    line.append(field.value);
    break;
  }
}

std::string startText(const platform::LocalTime &t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year,
                t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  return text;
}

// Milliseconds to the microsecond, in integers: a host's locale has no say
// in the decimal point.
std::string millisecondsText(std::int64_t microseconds) {
  const std::int64_t whole = microseconds > 0 ? microseconds : 0;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d",
                static_cast<int>(whole % 1000));
  return std::string(NumberText(whole / 1000).view()) + fraction + "ms";
}

} // namespace

std::string escaped(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text.append(1, '\\').append(1, c);
    } else if (c == '\r') {
      text.append("\\r");
    } else if (c == '\n') {
      text.append("\\n");
    } else if (c == '\t') {
      text.append("\\t");
    } else if (byte >= 0x20 && byte < 0x7F) {
      text.append(1, c);
    } else {
      text.append("\\x")
          .append(1, digits[byte >> 4])
          .append(1, digits[byte & 15]);
    }
  }
  return text;
}

std::string formatLine(const Record &record, const Stamp &stamp) {
  std::string line = startText(stamp.startedAt);
  line.append(" pid=")
      .append(NumberText(stamp.processId).view())
      .append(" ")
      .append(record.function);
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
    line.append(" box=\"")
        .append(escaped(box.text))
        .append("\" caption=\"")
        .append(escaped(box.caption))
        .append("\"");
  }
  return line.append(" status=")
      .append(NumberText(stamp.status).view())
      .append(" took=")
      .append(millisecondsText(stamp.tookMicroseconds))
      .append("\n");
}

} // namespace vovidi::trace
