#include "tools/sim/trace_reader.h"

#include <algorithm>
#include <cctype>

namespace vovidi::learn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// The line read from the front, each step taking what it recognises.
class Cursor {
public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool atEnd() const { return rest_.empty(); }
  bool startsWith(std::string_view expected) const {
    return rest_.substr(0, expected.size()) == expected;
  }
  bool take(std::string_view expected) {
    if (!startsWith(expected)) {
      return false;
    }
    rest_.remove_prefix(expected.size());
    return true;
  }
  // The characters up to the first that `stops` takes (or the end).
  template <typename Stops> std::string_view takeUntil(Stops stops) {
    const auto at = std::find_if(rest_.begin(), rest_.end(), stops);
    const auto length = static_cast<std::size_t>(at - rest_.begin());
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return taken;
  }
  std::string_view digits() {
    return takeUntil([](char c) { return !isDigit(c); });
  }
  // A quoted field's bytes, its escapes undone; nullopt where the line
  // ends before the closing quote or holds an escape the trace never writes.
  std::optional<std::string> quoted();

private:
  std::string_view rest_;
};

int hexDigit(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

std::optional<std::string> Cursor::quoted() {
  if (!take("\"")) {
    return std::nullopt;
  }
  std::string bytes;
  while (!rest_.empty()) {
    const char c = rest_.front();
    rest_.remove_prefix(1);
    if (c == '"') {
      return bytes;
    }
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (rest_.empty()) {
      return std::nullopt;
    }
    const char escape = rest_.front();
    rest_.remove_prefix(1);
    switch (escape) {
    case 'r':
      bytes.push_back('\r');
      break;
    case 'n':
      bytes.push_back('\n');
      break;
    case 't':
      bytes.push_back('\t');
      break;
    case '"':
    case '\\':
      bytes.push_back(escape);
      break;
    case 'x': {
      const int high = rest_.size() >= 2 ? hexDigit(rest_[0]) : -1;
      const int low = rest_.size() >= 2 ? hexDigit(rest_[1]) : -1;
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      bytes.push_back(static_cast<char>(high * 16 + low));
      rest_.remove_prefix(2);
      break;
    }
    default:
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// "YYYY-MM-DD HH:MM:SS.mmm": digits where the digits go.
bool isStamp(std::string_view text) {
  static const char kShape[] = "0000-00-00 00:00:00.000";
  if (text.size() != sizeof kShape - 1) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == '0' ? !isDigit(text[i]) : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

// name=VALUE: a quoted text, a word (a number, null, a word of the
// library), or a count of bytes and the bytes quoted.
std::optional<TraceField> fieldAt(Cursor &cursor) {
  TraceField field;
  field.name = std::string(cursor.takeUntil(
      [](char c) { return !std::islower(static_cast<unsigned char>(c)); }));
  if (field.name.empty() || !cursor.take("=")) {
    return std::nullopt;
  }
  if (const auto text = cursor.quoted()) {
    field.value = *text;
    return field;
  }
  const std::string_view word =
      cursor.takeUntil([](char c) { return c == ' ' || c == '"'; });
  if (word.empty()) {
    return std::nullopt;
  }
  if (allDigits(word) && cursor.startsWith(" \"") && cursor.take(" ")) {
    const auto bytes = cursor.quoted();
    if (!bytes || std::to_string(bytes->size()) != word) {
      return std::nullopt;
    }
    field.value = *bytes;
    return field;
  }
  field.value = std::string(word);
  return field;
}

const TraceField *named(const std::vector<TraceField> &fields,
                        std::string_view name) {
  for (const TraceField &field : fields) {
    if (field.name == name) {
      return &field;
    }
  }
  return nullptr;
}

// The line's end: "status=S took=N.NNNms", taken off the fields.
bool takeEnding(std::vector<TraceField> &fields, int &status) {
  if (fields.size() < 2) {
    return false;
  }
  const TraceField &took = fields.back();
  const TraceField &said = fields[fields.size() - 2];
  const std::string_view time = took.value;
  const auto point = time.find('.');
  if (took.name != "took" || said.name != "status" ||
      (said.value != "0" && said.value != "1") || point == std::string::npos ||
      !allDigits(time.substr(0, point)) || time.size() != point + 6 ||
      !allDigits(time.substr(point + 1, 3)) || time.substr(point + 4) != "ms") {
    return false;
  }
  status = said.value == "1" ? 1 : 0;
  fields.resize(fields.size() - 2);
  return true;
}

} // namespace

const TraceField *TraceCall::argument(std::string_view name) const {
  return named(arguments, name);
}

const TraceField *TraceCall::result(std::string_view name) const {
  return named(results, name);
}

std::optional<TraceCall> readTraceLine(std::string_view line) {
  TraceCall call;
  if (line.size() < 23 || !isStamp(line.substr(0, 23))) {
    return std::nullopt;
  }
  call.startedAt = std::string(line.substr(0, 23));
  Cursor cursor(line.substr(23));
  if (!cursor.take(" pid=")) {
    return std::nullopt;
  }
  call.processId = std::string(cursor.digits());
  if (call.processId.empty()) {
    return std::nullopt;
  }
  if (cursor.take(" instrument=")) {
    const std::string_view handle = cursor.digits();
    if (handle.empty() || handle.size() > 9) {
      return std::nullopt;
    }
    call.instrument = std::stoi(std::string(handle));
  }
  if (!cursor.take(" ")) {
    return std::nullopt;
  }
  call.function = std::string(cursor.takeUntil(
      [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); }));
  if (call.function.empty()) {
    return std::nullopt;
  }
  std::vector<TraceField> *fields = &call.arguments;
  while (cursor.take(" ")) {
    if (fields == &call.arguments && cursor.take("->")) {
      fields = &call.results;
      continue;
    }
    std::optional<TraceField> field = fieldAt(cursor);
    if (!field) {
      return std::nullopt;
    }
    fields->push_back(std::move(*field));
  }
  if (!cursor.atEnd() || !takeEnding(*fields, call.status)) {
    return std::nullopt;
  }
  return call;
}

} // namespace vovidi::learn
