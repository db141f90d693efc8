/* The simulation engine as a module of its own (VOVIDI01sim.dll,
   libVOVIDI01sim.so.1), which the library loads from beside itself the
   first time a `sim:` port is opened, so that a host that never opens one
   never loads it. A plain C interface: nothing thrown or allocated crosses
   it unmanaged. Times are nanoseconds on a clock that does not go back. */
#ifndef VOVIDI01SIM_MODULE_H
#define VOVIDI01SIM_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#define VOVIDI_SIM_EXPORT __declspec(dllexport)
#else
#define VOVIDI_SIM_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VovidiSimInstrument VovidiSimInstrument;

/* The instrument `description` names (what follows "sim:"), its line open
   at `now`; null when it cannot be had, with the reason (file, line, key)
   in `why`, cut to `room` bytes and NUL-terminated. */
VOVIDI_SIM_EXPORT VovidiSimInstrument *
vovidi_sim_open(const char *description, int64_t now, char *why, size_t room);
VOVIDI_SIM_EXPORT void vovidi_sim_close(VovidiSimInstrument *instrument);

/* The host's bytes handed to the line at `now`. */
VOVIDI_SIM_EXPORT void vovidi_sim_send(VovidiSimInstrument *instrument,
                                       const unsigned char *bytes,
                                       size_t length, int64_t now);
/* The reply bytes that have crossed by `now`, at most `room`. */
VOVIDI_SIM_EXPORT size_t vovidi_sim_receive(VovidiSimInstrument *instrument,
                                            unsigned char *out, size_t room,
                                            int64_t now);
/* When the next byte crosses or a line changes; -1 while nothing is on its
   way. */
VOVIDI_SIM_EXPORT int64_t
vovidi_sim_next_change(VovidiSimInstrument *instrument, int64_t now);
/* The line the host set its port to: the rate, and how many half bit
   times one byte takes with its frame (20 for 8N1). The bytes cross at
   that pace from now on, when the instrument keeps one. */
VOVIDI_SIM_EXPORT void vovidi_sim_set_line(VovidiSimInstrument *instrument,
                                           uint32_t baud,
                                           unsigned halfBitsPerByte);
/* The instrument's lines at `now`: bit 0 DSR, bit 1 CTS, bit 2 all the
   host's bytes have crossed. */
VOVIDI_SIM_EXPORT unsigned vovidi_sim_lines(VovidiSimInstrument *instrument,
                                            int64_t now);

#ifdef __cplusplus
}
#endif

#endif
