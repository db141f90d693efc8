// The platform as the link code sees it: a serial device, a message box and
// the calendar clock. Each platform implements these functions in files of
// its own (host/windows_*.cpp, host/posix_*.cpp: the device, input, output,
// and the rest of the system); the build links one platform's files, and
// the unit tests link a fake instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vovidi::platform {

// The line every device is set to: 9600 baud, 8 data bits, no parity, one
// stop bit, DTR/DSR handshake, and RTS/CTS handshake or a raised RTS.
inline constexpr std::uint32_t kBaudRate = 9600;
inline constexpr std::uint8_t kDataBits = 8;

// An open serial device. Each platform defines what it holds; the link code
// keeps the pointer from openDevice until it hands it to closeDevice.
struct Device;

// Opens the named serial device for exclusive reading and writing, with
// input that arrived before now discarded. Null when it is absent, in use,
// or not a serial device (a file, a pipe, the null device).
Device *openDevice(const char *name);

// What configuring a device came to.
enum class Configured {
  Applied, // the line settings, and the time-outs that bound every wait
  Refused, // the line settings were refused; the waits are still bounded
  // Neither took: nothing would bound a read or a write on it, so it must
  // not be kept open.
  Unusable,
};

// Applies the line settings, with RTS/CTS handshake or RTS held raised, and
// keeps every setting of the device that the line does not name; checks
// what the device took where the platform can read it back.
Configured configureDevice(Device &device, bool rtsCtsMode);

// Reads one byte. One that has arrived is taken at once, by this request
// alone, and nothing is read ahead. With none there, a platform whose reads
// can wait for input (Windows) waits in the read for the first byte, at
// most a second and never past the deadline (whole seconds of the calendar
// clock); the others return at once. None when no byte came, the device is
// gone, or the read failed.
std::optional<unsigned char> readByte(Device &device, std::int64_t deadline);

// Returns when a byte may have arrived, when the calendar clock reaches the
// deadline (whole seconds), or when the clock is set; at once where the
// read has just waited itself. With no device, or one that is gone, it
// sleeps towards the deadline, in slices of at most a second where a sleep
// does not follow a clock that is set.
void waitForInput(Device *device, std::int64_t deadline);

// Hands the device what it takes of the bytes, waiting for it at most until
// the deadline: the count taken, 0 while it holds output back, or none when
// the write failed.
std::optional<std::size_t> writeSome(Device &device, const unsigned char *bytes,
                                     std::size_t length, std::int64_t deadline);

// Returns when the device may take more output, after a short while, or at
// the deadline at the latest.
void waitForOutput(Device &device, std::int64_t deadline);

// A write that failed part-way is given up: whatever of it the platform
// still holds, and would send once the device takes output again, is
// dropped.
void abandonOutput(Device &device);

// Releases the device and what the platform kept for it, whatever the
// answer. False when the system reported that it could not be released.
bool closeDevice(Device *device);

// Shows a modal box with one OK button and returns once it is dismissed.
void showMessage(const char *text, const char *caption);

// The calendar clock in whole seconds.
std::int64_t calendarSeconds();

// What the trace of every call needs of the system. Only traceSetting is
// asked while the trace is off, once, at the first call.

// The value of VOVIDI01_TRACE in the process's environment as it is now,
// the host's own changes included; none when the variable is unset.
std::optional<std::string> traceSetting();

// Where trace lines go: a file, or standard error.
struct TraceFile;

// Opens the named file for appending, creating it with the user's default
// permissions. Null, with the system's reason, when it cannot be opened.
TraceFile *openTraceFile(const char *name, std::string &reason);
// Standard error; null, with the reason, where the process has none.
TraceFile *openStandardError(std::string &reason);
// Appends the line in one write request, so that the lines of processes
// sharing the file never mix. False, with the system's reason, when the
// line did not go out whole.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason);
void closeTraceFile(TraceFile *file);

// The one report of a trace given up, without a box: a line on standard
// error, or where a host program has none to show (Windows) a debug string.
void reportTraceProblem(const std::string &sentence);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTime();
std::uint32_t processId();
// A clock that never goes back, unlike the calendar clock: how long a call
// took.
std::int64_t steadyMicroseconds();

// The exported calls are served one at a time: beginCall waits while
// another thread's call is under way. The thread whose call it is may come
// in again, as a box shown from within a call does. Neither makes a system
// call while no other thread wants the turn.
void beginCall();
void endCall();
// The turn if no call is under way, else false at once.
bool tryBeginCall();

} // namespace vovidi::platform

namespace vovidi {

// Provided by the link code, called by the platform when the library is
// unloaded from a process that goes on, with the turn taken: releases an
// open port, as SerClose does but showing nothing, and puts the library's
// state back as at load.
void releasePortAtUnload();

} // namespace vovidi
