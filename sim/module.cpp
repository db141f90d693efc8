// The module's C interface over the engine.
#include "sim/module.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "sim/device_file.h"
#include "sim/instrument.h"

struct VovidiSimInstrument {
  vovidi::sim::Instrument instrument;
};

namespace {

// Keeps one byte for the NUL: with room for 8, a reason of 8 letters is cut to 7. Without a buffer
// or room nothing is written, not even the NUL.
void copyReason(const char *text, char *why, size_t room) {
  if (why == nullptr || room == 0) {
    return;
  }
  const size_t length = std::min(std::strlen(text), room - 1);
  std::memcpy(why, text, length);
  why[length] = '\0';
}

} // namespace

extern "C" {

// The caller owns the result and gives it back through vovidi_sim_close. Warnings from reading the
// description are dropped here; only a failure writes to `why`, which is left untouched on
// success.
VovidiSimInstrument *vovidi_sim_open(const char *description, int64_t now,
                                     char *why, size_t room) {
  try {
    std::vector<std::string> warnings;
    return new VovidiSimInstrument{vovidi::sim::Instrument(
        vovidi::sim::readDescription(description != nullptr ? description : "",
                                     warnings),
        now)};
  } catch (const std::bad_alloc &) {
    // Caught ahead of std::exception, its base class, to give a fixed text in place of what().
    copyReason("out of memory", why, room);
  } catch (const std::exception &e) {
    copyReason(e.what(), why, room);
  }
  return nullptr;
}

// Deleting null does nothing, so the result of a failed open may be passed here too.
void vovidi_sim_close(VovidiSimInstrument *instrument) { delete instrument; }

// Out of memory while answering drops what was being answered: nothing
// thrown leaves the module.
void vovidi_sim_send(VovidiSimInstrument *instrument,
                     const unsigned char *bytes, size_t length, int64_t now) {
  try {
    // The notes are taken and dropped after each send, as this interface has no call that hands
    // them out.
    instrument->instrument.send(bytes, length, now);
    (void)instrument->instrument.takeNotes();
  } catch (const std::exception &) {
  }
}

size_t vovidi_sim_receive(VovidiSimInstrument *instrument, unsigned char *out,
                          size_t room, int64_t now) {
  try {
    return instrument->instrument.receive(out, room, now);
  } catch (const std::exception &) {
    // To the host this looks the same as no byte having crossed yet.
    return 0;
  }
}

int64_t vovidi_sim_next_change(VovidiSimInstrument *instrument, int64_t now) {
  try {
    const auto next = instrument->instrument.nextChange(now);
    return next ? *next : -1;
  } catch (const std::exception &) {
    return -1;
  }
}

void vovidi_sim_set_line(VovidiSimInstrument *instrument, uint32_t baud,
                         unsigned halfBitsPerByte) {
  instrument->instrument.setLine(baud, halfBitsPerByte);
}

unsigned vovidi_sim_lines(VovidiSimInstrument *instrument, int64_t now) {
  try {
    vovidi::sim::Instrument &i = instrument->instrument;
    // With DSR and CTS on while the host's bytes are still crossing this gives 1 | 2 = 3, and 7
    // once they are through.
    return (i.dsr(now) ? 1u : 0u) | (i.cts(now) ? 2u : 0u) |
           (i.sent(now) ? 4u : 0u);
  } catch (const std::exception &) {
    return 0;
  }
}

} // extern "C"
