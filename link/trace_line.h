// A line of the trace: what one call was given, gave back and showed, and
// how it is written. Pure, so that the format is tested on its own; the
// recorder (link/trace.h) fills the record and writes the line.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace_sink.h"

namespace vovidi::trace {

struct Field {
  enum class Kind {
    Text,  // name="bytes", or name=null for a null pointer
    Bytes, // name=COUNT "bytes"
    Word,  // name=word, for numbers and the words of the library
  };
  const char *name;
  Kind kind;
  std::string value;
  bool null = false;
};

struct Box {
  std::string text;
  std::string caption;
};

// What one call was given, what it gave back and which boxes it showed.
struct Record {
  const char *function = "";
  std::vector<Field> arguments;
  std::vector<Field> results;
  std::vector<Box> boxes;
};

// What the line says of the call besides its record.
struct Stamp {
  platform::LocalTime startedAt;
  std::uint32_t processId;
  // The handle the call was on, named on its line; 0 for the nine's
  // instrument, whose lines name none.
  std::int32_t instrument;
  std::int32_t status; // after the call
  std::int64_t tookMicroseconds;
};

// Printable ASCII as it is, but for the quote and the backslash, which are
// escaped as \" and \\, so that a quoted field ends at its closing quote;
// every other byte as \r, \n, \t or \xHH, so that a line of the trace is one
// line of the file whatever the bytes.
std::string escaped(std::string_view bytes);

// The whole line, its LF included:
//   DATE TIME pid=N [instrument=H] FUNCTION ARGUMENTS [-> RESULTS] [box=...
//   caption=...]... status=S took=MILLISECONDSms
std::string formatLine(const Record &record, const Stamp &stamp);
// The same line, written over whatever `line` held. Its room is kept: one
// string for all the lines of a trace allocates nothing once it has grown
// to the longest line.
void formatLine(const Record &record, const Stamp &stamp, std::string &line);

// A number as the line shows it, with "." whatever the locale: an integer
// in decimal, a double as the shortest text that reads back as the same
// double. Made on the stack, so that it can neither fail nor throw.
class NumberText {
public:
  template <typename Number> explicit NumberText(Number number) {
    const std::to_chars_result end =
        std::to_chars(text_, text_ + sizeof text_, number);
    length_ = static_cast<std::size_t>(end.ptr - text_);
  }
  std::string_view view() const { return std::string_view(text_, length_); }

private:
  char text_[32];
  std::size_t length_;
};

} // namespace vovidi::trace
