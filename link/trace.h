// The trace: one line for every call the host makes, appended to the file
// that VOVIDI01_TRACE names at the first call. It never changes what a call
// does: a file that cannot be opened or written is given up after one
// report, without a box. While it is off, nothing here asks the system for
// anything; each hook is a look at one pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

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
  std::int32_t status; // after the call
  std::int64_t tookMicroseconds;
};

// Printable ASCII as it is, but for the quote and the backslash, which are
// escaped as \" and \\, so that a quoted field ends at its closing quote;
// every other byte as \r, \n, \t or \xHH, so that a line of the trace is one
// line of the file whatever the bytes.
std::string escaped(std::string_view bytes);

// The whole line, its LF included:
//   DATE TIME pid=N FUNCTION ARGUMENTS [-> RESULTS] [box=... caption=...]...
//   status=S took=MILLISECONDSms
std::string formatLine(const Record &record, const Stamp &stamp);

// The record of the call under way, while a trace is written; null when the
// trace is off or given up, so that every hook below costs one comparison.
extern Record *recording;

// Out of line, and never throwing: memory that runs out gives the trace
// up, not the call.
namespace detail {
void add(const char *name, Field::Kind kind, std::string_view value);
void add(const char *name, std::int64_t number);
void add(const char *name, double number);
void gather(const char *name, std::string_view bytes);
void addBox(const char *text, const char *caption);
} // namespace detail

// What the call gave back: bytes (a line), one byte or a few as text, a
// number or a word.
inline void resultBytes(const char *name, std::string_view bytes) {
  if (recording != nullptr) {
    detail::add(name, Field::Kind::Bytes, bytes);
  }
}
inline void resultText(const char *name, std::string_view text) {
  if (recording != nullptr) {
    detail::add(name, Field::Kind::Text, text);
  }
}
inline void resultWord(const char *name, const char *word) {
  if (recording != nullptr) {
    detail::add(name, Field::Kind::Word, word);
  }
}
inline void resultInteger(const char *name, std::int64_t number) {
  if (recording != nullptr) {
    detail::add(name, number);
  }
}
inline void resultReal(const char *name, double number) {
  if (recording != nullptr) {
    detail::add(name, number);
  }
}

// Bytes that went to the wire or came from it a few at a time, gathered
// into one field while they follow each other: the bytes skipped before a
// line, the rest of a line dropped, the parts of a command line written.
inline void gatherBytes(const char *name, std::string_view bytes) {
  if (recording != nullptr) {
    detail::gather(name, bytes);
  }
}
inline void gatherByte(const char *name, char byte) {
  gatherBytes(name, std::string_view(&byte, 1));
}

// Every box shown within the call, in order.
inline void box(const char *text, const char *caption) {
  if (recording != nullptr) {
    detail::addBox(text, caption);
  }
}

// One exported call, made right after it takes the turn. Only the
// outermost one, the call the host made, writes a line: the boxes of
// SerCrash within SerOpen belong to SerOpen's line. The variable is read at
// the first call, and never again until the library is loaded anew.
class Call {
public:
  explicit Call(const char *function);
  ~Call();
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  // The arguments, in the order of the declaration.
  Call &text(const char *name, const char *value);
  Call &number(const char *name, std::int64_t value);
  // Shown only when the host passed a null pointer, since the call then
  // does nothing.
  Call &pointer(const char *name, const void *value);

private:
  bool writesLine_ = false;
  std::int64_t startMicroseconds_ = 0;
  platform::LocalTime startedAt_{};
};

// Back to the state at load: the file closed, the variable to be read again
// at the next call. Called with the turn taken.
void stop();

} // namespace vovidi::trace
