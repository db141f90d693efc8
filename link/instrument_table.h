// The handle interface's instruments by their handles, and the serial
// devices that the process holds open, whichever instrument holds them.
//
// A call finds its instrument without a lock: a handle names its slot, and
// an instrument, once made, stays in its slot for the life of the process,
// so that a call that finds it while another thread closes it still reaches
// valid memory. Whether it is still that handle's is decided again once the
// call holds its turn.
#pragma once

#include <cstdint>
#include <string>

#include "link/instrument.h"

namespace vovidi {

// How many instruments can be open at once.
inline constexpr std::int32_t kInstrumentSlots = 1024;

// An instrument ready for an open, in its state at load, under a handle
// never given before in this process (the handles count up from 1), or null
// with why when every slot holds one or memory runs out. Its handle reaches
// nothing until it is published.
Instrument *addInstrument(std::string &why);
// The open succeeded: the handle now reaches the instrument.
void publishInstrument(Instrument &instrument);
// Its handle has gone (a failed open, a close that has ended): the slot
// takes another.
void freeInstrument(Instrument &instrument);

// The instrument of a handle with its turn taken, or null for one that is
// no instrument. Takes no lock but the instrument's own turn.
Instrument *takeTurnOfInstrument(std::int32_t handle);
// Takes the handle out of the table, so that no call finds it any more;
// null when it was none. The slot stays taken until freeInstrument.
Instrument *retireInstrument(std::int32_t handle);
// Every instrument still open is retired and given to release: for the
// release at unload.
void retireAllInstruments(void (*release)(Instrument &));

// For a call that reads an instrument without its turn: while this is
// held, the instrument of the handle is neither closed nor opened again.
class ListedInstrument {
public:
  explicit ListedInstrument(std::int32_t handle);
  ~ListedInstrument();
  ListedInstrument(const ListedInstrument &) = delete;
  ListedInstrument &operator=(const ListedInstrument &) = delete;
  // Null for a handle that is no instrument.
  Instrument *get() const { return instrument_; }

private:
  Instrument *instrument_;
};

// The name a serial device is held under: a port named "COM3", "com3" or
// "\\.\COM3" is one device. Names of devices in the file system ("/dev/...")
// are compared as they are.
std::string heldDeviceName(const char *portName);
// Holds the device for one instrument: false when another already holds
// it, or memory runs out.
bool holdDevice(const std::string &name);
void releaseDevice(const std::string &name);

} // namespace vovidi
