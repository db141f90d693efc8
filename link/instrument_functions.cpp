// The handle interface (VOVIDI01_instruments.h): each call finds its
// instrument, takes that instrument's turn, and says how it went as a
// status and a reason, never a box.
#include <cstring>
#include <string>
#include <string_view>

#include "VOVIDI01_instruments.h"
#include "link/exported_call.h"
#include "link/handle_call.h"
#include "link/instrument_table.h"
#include "link/line_mode.h"
#include "link/port.h"
#include "link/receive.h"
#include "link/send.h"
#include "link/status.h"
#include "link/trace.h"

using vovidi::Instrument;
using vovidi::InstrumentCall;

namespace {

// Why this thread's last open, or its last call on a handle that is no
// instrument, failed: what VdiReason gives for those. Plain bytes, cut to
// their room: a thread-local object with a destructor would keep the
// library from ever being unloaded.
constexpr std::size_t kReasonRoom = 512;
// Starts as zero bytes, so a thread that has had no such failure reads an empty reason. A later
// success does not clear it.
thread_local char reasonWithoutInstrument[kReasonRoom];

// Copies text as VdiReason promises: cut to the room and NUL-terminated,
// returning the room it needs.
std::int32_t copyOut(std::string_view text, char *buffer, std::int32_t size) {
  // With a null buffer or a size below 1 nothing is written, so a host can ask for the room first
  // and call again with a buffer that large.
  if (buffer != nullptr && size >= 1) {
    // One byte is set aside for the NUL. For "no such instrument" (18 bytes) and a size of 8, room
    // is 7: "no such" is copied, the NUL goes to index 7, and 19 is returned.
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t length = text.size() < room ? text.size() : room;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
  }
  // Counts the whole text and its NUL, not what was copied, so a result above size tells the host
  // that the text was cut.
  return static_cast<std::int32_t>(text.size() + 1);
}

// A count of bytes to read, or of room for them, below 0.
bool refuseCountBelowZero(Instrument &instrument) {
  vovidi::fail(instrument, "", "", "a count below 0");
  return false;
}

// A wait in milliseconds the host gives, from `shortestMicroseconds` up to
// the longest a wait may be; refused, with the bounds, where it is not.
bool waitWithin(Instrument &instrument, std::int32_t milliseconds,
                std::int64_t shortestMicroseconds) {
  // Widened before multiplying: in 32 bits anything above 2,147,483 ms would overflow.
  const std::int64_t microseconds =
      static_cast<std::int64_t>(milliseconds) * 1000;
  if (microseconds >= shortestMicroseconds &&
      microseconds <= vovidi::kLongestWaitMicroseconds) {
    return true;
  }
  vovidi::fail(instrument, "", "",
               "wait: " + std::to_string(milliseconds) + " ms is not within " +
                   std::to_string(shortestMicroseconds / 1000) + " to " +
                   std::to_string(vovidi::kLongestWaitMicroseconds / 1000));
  return false;
}

} // namespace

void vovidi::sayWithoutInstrument(std::string_view reason) noexcept {
  // At most 511 bytes are kept, so that the NUL still fits in the 512.
  const std::size_t length =
      reason.size() < kReasonRoom - 1 ? reason.size() : kReasonRoom - 1;
  std::memcpy(reasonWithoutInstrument, reason.data(), length);
  reasonWithoutInstrument[length] = '\0';
}

using vovidi::kNoSuchInstrument;
using vovidi::onInstrument;
using vovidi::refuse;
using vovidi::refuseNull;
using vovidi::sayWithoutInstrument;
using vovidi::succeeded;

extern "C" {

// The slot is taken first, the port is opened under a handle that reaches nothing yet, and the
// handle is published only after success. No other thread can therefore find an instrument that is
// half open.
int32_t VOVIDI_CALL VdiOpen(const char *portName, const char *mode) {
  try {
    std::string why;
    Instrument *const instrument = vovidi::addInstrument(why);
    if (instrument == nullptr) {
      return refuse(why);
    }
    bool opened = false;
    {
      // The inner block ends this call before the instrument is published or freed, since from
      // then on the slot may serve other threads.
      InstrumentCall call("VdiOpen", *instrument);
      call.text("port", portName).text("mode", mode);
      opened = vovidi::openPort(*instrument, portName, mode);
      if (opened) {
        (void)succeeded(*instrument, true);
        vovidi::trace::resultInteger("instrument", instrument->handle);
      }
    }
    if (!opened) {
      // A device that opened but refused its line is not kept: the host
      // has no handle to close it by.
      vovidi::releasePortQuietly(*instrument);
      // Copied before the slot is freed: another open may take it at once, and its reset would
      // clear the reason.
      sayWithoutInstrument(instrument->reason());
      vovidi::freeInstrument(*instrument);
      return 0;
    }
    // Other threads' calls can find the instrument from here on, so its setup has to be complete.
    vovidi::publishInstrument(*instrument);
    return instrument->handle;
  } catch (...) {
    return refuse("out of memory");
  }
}

// A call under way on the instrument is cancelled, so that the close does
// not wait out its wait; the handle goes whatever the release says.
int32_t VOVIDI_CALL VdiClose(int32_t handle) {
  try {
    // Retiring comes first. Of two closes of one handle only one gets the instrument, and a call
    // still waiting for the turn finds the handle gone when it gets it and gives the turn back.
    // The slot stays taken, so no open can reset the instrument meanwhile.
    Instrument *const instrument = vovidi::retireInstrument(handle);
    if (instrument == nullptr) {
      return refuse(kNoSuchInstrument);
    }
    // Has to come before the turn is asked for: the turn is free only once the call under way has
    // ended, which is what the cancel hastens.
    instrument->cancelCallUnderWay();
    bool closed = false;
    {
      const InstrumentCall call("VdiClose", *instrument);
      closed = vovidi::closePort(*instrument);
      if (closed) {
        (void)succeeded(*instrument, true);
      } else {
        // The handle is gone: its reason is had as VdiReason(0) now.
        sayWithoutInstrument(instrument->reason());
      }
    }
    // Only now may an open reuse the slot, as the port and the reason are no longer needed.
    vovidi::freeInstrument(*instrument);
    // A 0 here does not leave the handle open: closing it again finds no such instrument, and that
    // reason replaces this one.
    return closed ? 1 : 0;
  } catch (...) {
    return refuse("out of memory");
  }
}

// As in the other calls run by onInstrument, true from the body becomes status 1, no reason and a
// return of 1. On false only 0 is returned, so saying why is up to the body and what it calls.
int32_t VOVIDI_CALL VdiPut(int32_t handle, const char *text) {
  return onInstrument(
      "VdiPut", handle, [text](Instrument &instrument, InstrumentCall &call) {
        call.text("text", text);
        return vovidi::sendLine(instrument, vovidi::orEmpty(text));
      });
}

int32_t VOVIDI_CALL VdiGetChar(int32_t handle, char *byte) {
  return onInstrument("VdiGetChar", handle,
                      [byte](Instrument &instrument, InstrumentCall &call) {
                        call.pointer("byte", byte);
                        if (byte == nullptr) {
                          // The comparison turns refuseNull's 0 into false, as all returns of the
                          // lambda must have the same type, bool.
                          return refuseNull(instrument, "byte") != 0;
                        }
                        const std::optional<char> received =
                            vovidi::receiveByteWithinTheWait(instrument);
                        // When no byte came, the host's byte is left as it was.
                        if (received) {
                          *byte = *received;
                          vovidi::trace::resultText(
                              "byte", std::string_view(&*received, 1));
                        }
                        return received.has_value();
                      });
}

int32_t VOVIDI_CALL VdiGetLine(int32_t handle, char *buffer, int32_t size,
                               int32_t *length) {
  return onInstrument(
      "VdiGetLine", handle, [=](Instrument &instrument, InstrumentCall &call) {
        call.pointer("buffer", buffer).number("size", size);
        // Zeroed before the checks, so that a refused call does not leave an old length behind.
        // With an unknown handle the body never runs and length stays untouched.
        if (length != nullptr) {
          *length = 0;
        }
        if (buffer == nullptr) {
          return refuseNull(instrument, "buffer") != 0;
        }
        if (size < 1) {
          vovidi::fail(instrument, "", "", "the buffer holds no byte");
          return false;
        }
        std::int32_t stored = 0;
        const vovidi::LineEnd end =
            vovidi::receiveLine(instrument, buffer, size, stored);
        // Handed over before the end is judged, so the host learns what was stored even when the
        // call fails.
        if (length != nullptr) {
          *length = stored;
        }
        // Silence is the one end that fails; every other LineEnd counts as success.
        return end != vovidi::LineEnd::Silence;
      });
}

int32_t VOVIDI_CALL VdiGetNum(int32_t handle, double *value) {
  return onInstrument("VdiGetNum", handle,
                      [value](Instrument &instrument, InstrumentCall &call) {
                        call.pointer("value", value);
                        // Checked before *value is bound to a reference below.
                        if (value == nullptr) {
                          return refuseNull(instrument, "value") != 0;
                        }
                        return vovidi::receiveNumber(instrument, *value);
                      });
}

int32_t VOVIDI_CALL VdiRead(int32_t handle, char *buffer, int32_t count,
                            int32_t *received) {
  return onInstrument(
      "VdiRead", handle, [=](Instrument &instrument, InstrumentCall &call) {
        call.pointer("buffer", buffer).number("count", count);
        if (received != nullptr) {
          *received = 0;
        }
        // A null buffer is accepted for a count of 0. With a count of -1 it passes here too and is
        // refused for the count instead.
        if (buffer == nullptr && count > 0) {
          return refuseNull(instrument, "buffer") != 0;
        }
        if (count < 0) {
          return refuseCountBelowZero(instrument);
        }
        std::int32_t came = 0;
        const bool whole =
            vovidi::receiveExactly(instrument, buffer, count, came);
        // A read that falls short returns 0 but still reports how many bytes came.
        if (received != nullptr) {
          *received = came;
        }
        return whole;
      });
}

int32_t VOVIDI_CALL VdiReadSome(int32_t handle, char *buffer, int32_t size,
                                int32_t milliseconds, int32_t *count) {
  return onInstrument(
      "VdiReadSome", handle, [=](Instrument &instrument, InstrumentCall &call) {
        call.pointer("buffer", buffer)
            .number("size", size)
            .number("milliseconds", milliseconds);
        if (count != nullptr) {
          *count = 0;
        }
        if (buffer == nullptr && size > 0) {
          return refuseNull(instrument, "buffer") != 0;
        }
        if (size < 0) {
          return refuseCountBelowZero(instrument);
        }
        // The shortest wait here is 0 ms, whereas VdiSetWait starts from
        // kShortestWaitMicroseconds.
        if (!waitWithin(instrument, milliseconds, 0)) {
          return false;
        }
        std::int32_t came = 0;
        const bool read = vovidi::receiveSome(
            instrument, buffer, size,
            static_cast<std::int64_t>(milliseconds) * 1000, came);
        // Traced whatever read says, so bytes that came before a failure are on the trace too.
        vovidi::traceReceivedData(buffer, came);
        if (count != nullptr) {
          *count = came;
        }
        return read;
      });
}

int32_t VOVIDI_CALL VdiReadBlock(int32_t handle, char *buffer, int32_t size,
                                 int32_t *length) {
  return onInstrument("VdiReadBlock", handle,
                      [=](Instrument &instrument, InstrumentCall &call) {
                        call.pointer("buffer", buffer).number("size", size);
                        if (length != nullptr) {
                          *length = 0;
                        }
                        if (buffer == nullptr && size > 0) {
                          return refuseNull(instrument, "buffer") != 0;
                        }
                        std::int32_t got = 0;
                        // A size below 0 is taken as 0 rather than refused as in VdiRead; -5 with
                        // a null buffer gets this far as well.
                        const bool whole = vovidi::receiveBlock(
                            instrument, buffer, size > 0 ? size : 0, got);
                        if (length != nullptr) {
                          *length = got;
                        }
                        return whole;
                      });
}

int32_t VOVIDI_CALL VdiSetWait(int32_t handle, int32_t milliseconds) {
  return onInstrument(
      "VdiSetWait", handle,
      [milliseconds](Instrument &instrument, InstrumentCall &call) {
        call.number("milliseconds", milliseconds);
        // A refused wait leaves the earlier one in force.
        if (!waitWithin(instrument, milliseconds,
                        vovidi::kShortestWaitMicroseconds)) {
          return false;
        }
        // Changed while holding the turn, so a wait already under way on this instrument keeps its
        // length.
        instrument.portMode.waitMicroseconds =
            static_cast<std::int64_t>(milliseconds) * 1000;
        return true;
      });
}

// Neither waits for the instrument's turn: they answer at once, also
// while another thread's call on it waits.
int32_t VOVIDI_CALL VdiStatus(int32_t handle) {
  try {
    // Holds the table's lock until the return, so a close cannot retire the handle meanwhile;
    // nothing slow belongs in its scope.
    const vovidi::ListedInstrument listed(handle);
    // An unknown handle yields 0 just as a failure does, and no reason is stored for it.
    return listed.get() != nullptr ? listed.get()->status.load() : 0;
  } catch (...) {
    return 0;
  }
}

int32_t VOVIDI_CALL VdiReason(int32_t handle, char *buffer, int32_t size) {
  try {
    const vovidi::ListedInstrument listed(handle);
    // Any handle that is not listed, not just 0, gets this thread's own reason.
    if (listed.get() == nullptr) {
      return copyOut(std::string_view(reasonWithoutInstrument), buffer, size);
    }
    // The string reason() returns lives until copyOut is done, so the view into it stays valid.
    return copyOut(listed.get()->reason(), buffer, size);
  } catch (...) {
    return copyOut("out of memory", buffer, size);
  }
}

int32_t VOVIDI_CALL VdiCancel(int32_t handle) {
  try {
    const vovidi::ListedInstrument listed(handle);
    if (listed.get() == nullptr) {
      return refuse(kNoSuchInstrument);
    }
    // Only sets a flag and does not wait for the call to end. The listing keeps the handle from
    // being retired and its slot reused in between, so the cancel cannot hit another handle's
    // call.
    listed.get()->cancelCallUnderWay();
    // Means that the handle was found, also when no call was under way to cancel.
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t VOVIDI_CALL VdiVersion(char *buffer, int32_t size) {
  // Needs no handle and no turn; the buffer and the returned size work as in VdiReason.
  return copyOut(VOVIDI_VERSION, buffer, size);
}

} // extern "C"
