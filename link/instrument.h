// An instrument: everything the library keeps of one port, from its open to
// its close. The nine Ser functions work on one of their own; the handle
// interface on as many as the host opens (link/instrument_table.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/line_mode.h"
#include "platform/device.h"
#include "platform/process.h"

namespace vovidi {

struct Instrument {
  // 0 for the nine's instrument, which shows boxes and whose turn is the
  // process's call turn; else the handle the host was given, which names
  // the instrument on its trace lines and never shows a box.
  std::int32_t handle = 0;
  // Null until a device is opened, and again after it fails to open or is
  // released: a released handle value may already belong to another object,
  // and the invalid-handle value of a failed open means the current process
  // to some platforms, so neither is ever handed to the platform.
  platform::Device *port = nullptr;
  // The name the port was opened by, whose kind decides what its line may
  // change to.
  std::string portName;
  // The serial device the port holds, as the process-wide table of held
  // devices names it; empty for the other kinds, which may be open many
  // times.
  std::string heldDevice;
  // What the mode string chose beside the line: the line ending after each
  // command, and the wait for a byte where it sets one (link/wait.h). Kept
  // from one SerOpen to the next.
  PortMode portMode;
  // A line longer than the host's buffer goes on in the next receive call:
  // the byte read after the stored ones waits here, and until that line's
  // CR or LF has been read, whatever follows is still that line, so none
  // of it is skipped as bytes before a line are. Both belong to the port
  // they came from.
  std::optional<char> keptByte;
  bool insideLine = false;
  // What SerOK and VdiStatus yield: 1 after the last operation that sets it
  // succeeded. Atomic, so that it can be read while another thread's call
  // is under way, without waiting for it.
  std::atomic<std::int32_t> status{0};
  // A cancel asked for by another thread while a call is under way; each
  // wait looks at it, and the next call starts without it.
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> callUnderWay{false};
  // A handle's calls are served one at a time by this turn; the nine's by
  // the process's call turn (platform/process.h), as they always were.
  platform::Lock turn;

  // Ends the wait of the call under way, if there is one; a cancel that
  // finds none is forgotten, so that it cannot end the next call.
  void cancelCallUnderWay() {
    if (callUnderWay) {
      cancelRequested = true;
    }
  }

  bool showsBoxes() const { return handle == 0; }
  // Only the handle interface can cancel a wait, so only its waits are
  // taken in slices short enough to notice a cancel in time.
  bool waitsCanBeCancelled() const { return handle != 0; }
  // Whether a wait should end now for a cancel; the one test of it.
  bool cancelled() const { return waitsCanBeCancelled() && cancelRequested; }
  // Where a wait can be cancelled and the device's reads wait themselves,
  // each read waits a slice at most; found once, when the port opens.
  bool readsInSlices = false;

  // Why the last call failed, for VdiReason; empty after a success. Read
  // while a call may be under way, so kept behind a lock of its own.
  void setReason(std::string_view reason);
  std::string reason();
  // A success forgets the last failure's reason; with none kept, at the
  // cost of one look, as most calls succeed.
  void forgetReason() {
    if (hasReason_.load(std::memory_order_acquire)) {
      setReason({});
    }
  }

  // Back to the state at load.
  void reset();
  void forgetInput() {
    keptByte.reset();
    insideLine = false;
  }

private:
  platform::Lock reasonLock_;
  std::string reason_;
  std::atomic<bool> hasReason_{false};
};

// The instrument of the nine Ser functions. Made at load and never
// destroyed, so that it is there for the release at unload whatever order
// the library's statics go in.
extern Instrument &serInstrument;

} // namespace vovidi
