// The trace: one line for every call the host makes, appended to the file
// that its variable names at the first call (the file's whole life is in
// trace_file.h). It never changes what a call does: a file that cannot be
// opened or written is given up after one report, without a box. While it
// is off, nothing here asks the system for anything; each hook is a look at
// one flag and, unless it says there is no file, at one pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "link/trace_line.h"
#include "platform/trace_sink.h"

namespace vovidi::trace {

// The record of this thread's call under way, while a trace is written;
// null when the trace is off or given up, so that every hook below costs a
// comparison beside the look at noFile. Each thread has its own: calls on
// different instruments run side by side, and each records its own line.
extern thread_local Record *recording;

namespace detail {
// Set once the variable has been read and names no file the trace can use,
// until stop(): then no hook looks further, at this thread's record or at
// the file's lock, which costs far more than a look at one flag.
extern std::atomic<bool> noFile;
} // namespace detail

inline bool isRecording() {
  return !detail::noFile.load(std::memory_order_relaxed) &&
         recording != nullptr;
}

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
  if (isRecording()) {
    detail::add(name, Field::Kind::Bytes, bytes);
  }
}
inline void resultText(const char *name, std::string_view text) {
  if (isRecording()) {
    detail::add(name, Field::Kind::Text, text);
  }
}
inline void resultWord(const char *name, const char *word) {
  if (isRecording()) {
    detail::add(name, Field::Kind::Word, word);
  }
}
inline void resultInteger(const char *name, std::int64_t number) {
  if (isRecording()) {
    detail::add(name, number);
  }
}
inline void resultReal(const char *name, double number) {
  if (isRecording()) {
    detail::add(name, number);
  }
}

// Bytes that went to the wire or came from it a few at a time, gathered
// into one field while they follow each other: the bytes skipped before a
// line, the rest of a line dropped, the parts of a command line written.
inline void gatherBytes(const char *name, std::string_view bytes) {
  if (isRecording()) {
    detail::gather(name, bytes);
  }
}
inline void gatherByte(const char *name, char byte) {
  gatherBytes(name, std::string_view(&byte, 1));
}

// Every box shown within the call, in order.
inline void box(const char *text, const char *caption) {
  if (isRecording()) {
    detail::addBox(text, caption);
  }
}

// The record of one exported call, opened right after it takes the turn
// (link/exported_call.h). Only the outermost one writes a line: a host
// that calls again from within a box has that call's boxes on the line of
// the call that showed it. The variable is read at the first call, and
// never again until the library is loaded anew.
class Call {
public:
  // `status` is the instrument's, read for the line at the call's end;
  // `instrument` its handle, 0 for the nine's.
  Call(const char *function, const std::atomic<std::int32_t> &status,
       std::int32_t instrument);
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
  const std::atomic<std::int32_t> &status_;
  std::int32_t instrument_;
  bool countsDepth_ = false;
  bool writesLine_ = false;
  std::int64_t startMicroseconds_ = 0;
  platform::LocalTime startedAt_{};
};

// Back to the state at load: the file closed, the variable to be read again
// at the next call. Called with the turn taken, and no call under way on
// any instrument.
void stop();

} // namespace vovidi::trace
