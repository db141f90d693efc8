// The platform as the link code sees it: a serial device, a message box and
// the calendar clock. Each platform implements these functions in a file of
// its own (host/windows.cpp, host/posix.cpp); the build links exactly one of
// them, and the unit tests link a fake instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/line_settings.h"

namespace vovidi::host {

// What the platform layer needs to find an open device again. The link code
// keeps it and hands it back, and never looks inside.
struct Device {
  std::intptr_t handle = 0;
  // Found out once, at open: whether the device can tell DSR and CTS.
  bool reportsModemLines = false;
  // Set when the settings are applied: output also waits for CTS.
  bool rtsCtsMode = false;
};

// The device's whole settings record as the platform keeps it. The link code
// reads it, hands it back with the line fields applied, and never looks
// inside, so the fields it does not set keep the values the device had.
struct DeviceSettings {
  alignas(std::max_align_t) unsigned char record[256] = {};
};

// Opens the named device for exclusive reading and writing, with synchronous
// transfers. No value when it is absent or already in use.
std::optional<Device> openDevice(const char *name);

// Fills the record with the device's current settings (zeroed when they
// cannot be read).
void readSettings(const Device &device, DeviceSettings &settings);

// Writes the line fields into the record and applies it. False when the
// device refused the settings.
bool applySettings(Device &device, DeviceSettings &settings,
                   const LineSettings &line);

// False when the device refused the time-outs.
bool setTimeouts(const Device &device, const Timeouts &timeouts);

// Reads at most one byte and returns at once: 1 with a byte stored, else 0
// (nothing there, end of input, or any failure).
int readByte(const Device &device, unsigned char *byte);

// Hands the device as many of the bytes as it takes now, without waiting
// for it: the count taken (0 while it holds output back), or -1 when the
// write failed.
std::int64_t writeSome(const Device &device, const unsigned char *bytes,
                       std::size_t length);

// Waits until the device may take more output, or for a short while, but
// never past the deadline on the calendar clock.
void waitForOutput(const Device &device, std::int64_t deadline);

// False when the device could not be released.
bool closeDevice(const Device &device);

// Shows a modal box with one OK button and returns once it is dismissed.
void showMessage(const char *text, const char *caption);

// The calendar clock in whole seconds.
std::int64_t calendarSeconds();

} // namespace vovidi::host
