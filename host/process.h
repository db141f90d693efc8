// What the library needs of the process it is loaded in: the message box,
// the calendar clock, the call lock, and the hook run when the library is
// unloaded. Each platform implements it in its process file
// (host/linux/process.cpp, host/windows/process.cpp).
#pragma once

#include <cstdint>

namespace vovidi::platform {

// Shows a modal box with one OK button and returns once it is dismissed.
void showMessage(const char *text, const char *caption);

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
