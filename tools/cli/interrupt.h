// Ctrl-C during a call that waits ends that wait through the library's
// cancel, so that vovidi closes the port and says what the call was
// cancelled in; at any other moment it ends vovidi at once, as Ctrl-C
// ends any program.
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

// Marks a call that may wait, for as long as it is in scope: Ctrl-C cancels
// it, where it would otherwise end vovidi.
class WaitUnderWay {
public:
  WaitUnderWay();
  ~WaitUnderWay();
  WaitUnderWay(const WaitUnderWay &) = delete;
  WaitUnderWay &operator=(const WaitUnderWay &) = delete;
};

// Whether Ctrl-C has cancelled a wait: the session then ends, with the exit
// status a shell gives a program that Ctrl-C ends.
bool waitInterrupted();

} // namespace vovidi::cli
