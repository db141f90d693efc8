// The trace of every call: its line, and the file it goes to.
#include "link/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "link/library_state.h"

namespace vovidi::trace {

Record *recording = nullptr;

namespace {

// Lines go to this file while the trace is written. Made only when the
// variable names a file, and never destroyed with the library's statics:
// the release at unload may run after them.
struct Writer {
  platform::TraceFile *file;
  std::string name;
  Record record;
};
Writer *writer = nullptr;

bool settingRead = false;
// Calls within a call: a box's SerMessage within SerCrash within SerOpen,
// or a host that calls again from a box.
int depth = 0;

// "-" and "stderr" are no file names, as many tools have it; "./stderr"
// is the file.
bool meansStandardError(const std::string &setting) {
  return setting == "-" || setting == "stderr";
}

void closeWriter() {
  recording = nullptr;
  if (writer != nullptr) {
    platform::closeTraceFile(writer->file);
    delete writer;
    writer = nullptr;
  }
}

void report(const char *what, const std::string &name,
            const std::string &reason) noexcept {
  try {
    platform::reportTraceProblem(std::string("VOVIDI01 trace: ") + what + " " +
                                 name + ": " + reason +
                                 "; the trace is given up");
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

void giveUp(const char *what, const std::string &reason) noexcept {
  const std::string name = writer != nullptr ? writer->name : "";
  closeWriter();
  report(what, name, reason);
}

void giveUpForMemory() noexcept {
  try {
    giveUp("cannot go on with", "out of memory");
  } catch (...) {
    closeWriter();
  }
}

void openFromSetting() noexcept {
  settingRead = true;
  try {
    const std::optional<std::string> setting = platform::traceSetting();
    if (!setting || setting->empty()) {
      return;
    }
    std::string reason;
    platform::TraceFile *file =
        meansStandardError(*setting)
            ? platform::openStandardError(reason)
            : platform::openTraceFile(setting->c_str(), reason);
    if (file == nullptr) {
      report("cannot open", *setting, reason);
      return;
    }
    writer = new Writer{file, *setting, {}};
  } catch (...) {
    giveUpForMemory();
  }
}

void addArgument(const char *name, Field::Kind kind, std::string_view value,
                 bool null) noexcept {
  try {
    recording->arguments.push_back(Field{name, kind, std::string(value), null});
  } catch (...) {
    giveUpForMemory();
  }
}

void appendField(std::string &line, const Field &field) {
  line.append(" ").append(field.name).append("=");
  switch (field.kind) {
  case Field::Kind::Text:
    line.append(field.null ? "null" : "\"" + escaped(field.value) + "\"");
    break;
  case Field::Kind::Bytes:
    line.append(std::to_string(field.value.size()))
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
  return std::to_string(whole / 1000) + fraction + "ms";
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
      .append(std::to_string(stamp.processId))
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
      .append(std::to_string(stamp.status))
      .append(" took=")
      .append(millisecondsText(stamp.tookMicroseconds))
      .append("\n");
}

void detail::add(const char *name, Field::Kind kind, std::string_view value) {
  try {
    recording->results.push_back(Field{name, kind, std::string(value)});
  } catch (...) {
    giveUpForMemory();
  }
}

void detail::add(const char *name, std::int64_t number) {
  char digits[24];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, number);
  add(name, Field::Kind::Word,
      std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
}

// The shortest text that reads back as the same double, with "." whatever
// the locale.
void detail::add(const char *name, double number) {
  char text[32];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, number);
  add(name, Field::Kind::Word,
      std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

void detail::gather(const char *name, std::string_view bytes) {
  try {
    std::vector<Field> &results = recording->results;
    if (results.empty() || std::strcmp(results.back().name, name) != 0) {
      results.push_back(Field{name, Field::Kind::Bytes, {}});
    }
    results.back().value.append(bytes);
  } catch (...) {
    giveUpForMemory();
  }
}

void detail::addBox(const char *text, const char *caption) {
  try {
    recording->boxes.push_back(Box{text, caption});
  } catch (...) {
    giveUpForMemory();
  }
}

Call::Call(const char *function) {
  if (depth++ > 0) {
    return;
  }
  if (!settingRead) {
    openFromSetting();
  }
  if (writer == nullptr) {
    return;
  }
  Record &record = writer->record;
  record.function = function;
  record.arguments.clear();
  record.results.clear();
  record.boxes.clear();
  startedAt_ = platform::localTime();
  startMicroseconds_ = platform::steadyMicroseconds();
  recording = &record;
  writesLine_ = true;
}

Call::~Call() {
  --depth;
  if (!writesLine_ || recording == nullptr) {
    return;
  }
  recording = nullptr;
  try {
    const Stamp stamp{startedAt_, platform::processId(),
                      libraryState.status.load(),
                      platform::steadyMicroseconds() - startMicroseconds_};
    const std::string line = formatLine(writer->record, stamp);
    std::string reason;
    if (!platform::appendTraceLine(*writer->file, line, reason)) {
      giveUp("cannot write", reason);
    }
  } catch (...) {
    giveUpForMemory();
  }
}

Call &Call::text(const char *name, const char *value) {
  if (writesLine_ && recording != nullptr) {
    addArgument(name, Field::Kind::Text, value != nullptr ? value : "",
                value == nullptr);
  }
  return *this;
}

Call &Call::number(const char *name, std::int64_t value) {
  if (writesLine_ && recording != nullptr) {
    char digits[24];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, value);
    addArgument(
        name, Field::Kind::Word,
        std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)),
        false);
  }
  return *this;
}

Call &Call::pointer(const char *name, const void *value) {
  if (writesLine_ && recording != nullptr && value == nullptr) {
    addArgument(name, Field::Kind::Text, "", true);
  }
  return *this;
}

void stop() {
  closeWriter();
  settingRead = false;
}

} // namespace vovidi::trace
