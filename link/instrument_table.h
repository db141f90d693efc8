// The handle interface's instruments by their handles, and the serial
// devices that the process holds open, whichever instrument holds them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "link/instrument.h"

namespace vovidi {

// A new instrument under a handle never given before in this process (the
// handles count up from 1 and skip none), or null when memory runs out.
std::shared_ptr<Instrument> addInstrument();
// The instrument of a handle, or null for one that is no instrument. The
// pointer keeps it alive through a call that a close on another thread
// overtakes.
std::shared_ptr<Instrument> findInstrument(std::int32_t handle);
// Takes the handle out of the table; null when it was none.
std::shared_ptr<Instrument> removeInstrument(std::int32_t handle);
// Every instrument still open, taken out of the table: for the release at
// unload.
std::map<std::int32_t, std::shared_ptr<Instrument>> takeAllInstruments();

// The name a serial device is held under: a port named "COM3", "com3" or
// "\\.\COM3" is one device. Names of devices in the file system ("/dev/...")
// are compared as they are.
std::string heldDeviceName(const char *portName);
// Holds the device for one instrument: false when another already holds
// it, or memory runs out.
bool holdDevice(const std::string &name);
void releaseDevice(const std::string &name);

} // namespace vovidi
