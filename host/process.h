// What the library needs of the process it is loaded in: the message box,
// one that closes itself, a box's line where none is shown and the
// variable that chooses among them, the calendar clock, the call lock, and the
// hook run when the library is unloaded. Each platform implements it in its
// process file (host/linux/process.cpp, host/windows/process.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vovidi::platform {

// Shows a modal box with one OK button and returns once it is dismissed.
void showMessage(const char *text, const char *caption);
// The same box, closed as if OK had been clicked once it has been there
// for the seconds given, unless it was dismissed before.
void showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds);
// A line for the user where no box is shown: on standard error where the
// process has one, and on Windows as a debug string too, which a program
// without a console (Excel) has instead.
void tellWithoutBox(const std::string &line);
// The value of VOVIDI01_BOXES in the process's environment as it is now,
// the host's own changes included; none when the variable is unset.
std::optional<std::string> boxesSetting();

// The calendar clock in whole seconds.
std::int64_t calendarSeconds();

// A wait with no device to wait for: sleeps towards the deadline (whole
// seconds of the calendar clock), in slices of at most a second where a
// sleep does not follow a clock that is set.
void sleepTowards(std::int64_t deadline);

// The exported calls are served one at a time: beginCall waits while
// another thread's call is under way. The thread whose call it is may come
// in again, as a host called back from within a box does. Neither makes a
// system call while no other thread wants the turn.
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
