// Ctrl-C while a session talks to its instrument cancels the wait under
// way through the library's cancel, and any call begun after it, so that
// vovidi closes the port and says what the call was cancelled in. While
// vovidi waits for a script's next line, it ends vovidi at once, as Ctrl-C
// ends any program. At the terminal it cancels one wait, and the session
// goes on.
#pragma once

#include <cstdint>

#include "tools/loader/library.h"

namespace vovidi::cli {

// Hands Ctrl-C to the library's cancel for the instrument while it lives.
class CancelOnInterrupt {
public:
  CancelOnInterrupt(const InstrumentFunctions &library, std::int32_t handle);
  ~CancelOnInterrupt();
  CancelOnInterrupt(const CancelOnInterrupt &) = delete;
  CancelOnInterrupt &operator=(const CancelOnInterrupt &) = delete;
};

// Marks a read of vovidi's own input, for as long as it is in scope:
// Ctrl-C then ends vovidi, as there is no wait of the library's to cancel.
class ReadingInput {
public:
  ReadingInput();
  ~ReadingInput();
  ReadingInput(const ReadingInput &) = delete;
  ReadingInput &operator=(const ReadingInput &) = delete;
};

// Ctrl-C at the terminal, where the session goes on: each one cancels the
// wait under way on the instrument, once, through the library's cancel,
// and is counted for the terminal to find. While it lives, Ctrl-C does not
// end vovidi by itself.
class CancelEachInterrupt {
public:
  CancelEachInterrupt(const InstrumentFunctions &library, std::int32_t handle);
  ~CancelEachInterrupt();
  CancelEachInterrupt(const CancelEachInterrupt &) = delete;
  CancelEachInterrupt &operator=(const CancelEachInterrupt &) = delete;
  // Whether Ctrl-C came since the last look.
  bool take();

private:
  int seen_ = 0;
};

// Records that Ctrl-C ended the session, for its exit status.
void endedByInterrupt();

// Whether Ctrl-C has cancelled the session's calls: the session then ends,
// with the exit status a shell gives a program that Ctrl-C ends.
bool waitInterrupted();

} // namespace vovidi::cli
