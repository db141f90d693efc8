// What the library needs of the process it is loaded in: the message box,
// one that closes itself, a box's line where none is shown, the call lock,
// and the hook run when the library is unloaded. The clocks and sleeps are
// in platform/clock.h. Each
// platform implements it in its process file (platform/linux/process.cpp,
// platform/windows/process.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace vovidi::platform {

// Shows a modal box with one OK button and returns once it is dismissed:
// true, or false when no box could be shown (no desktop, a service, Wine
// with no display), so that nobody saw it.
bool showMessage(const char *text, const char *caption);
// The same box, closed as if OK had been clicked once it has been on the
// screen for the seconds given, unless it was dismissed before; whatever it
// took to appear does not count. False, as above, also when its window
// never appeared (kBoxAppearsWithinMs), and it was closed unseen.
bool showMessageClosingAfter(const char *text, const char *caption,
                             std::uint32_t seconds);
// How long a box that closes itself may take to appear.
inline constexpr std::uint32_t kBoxAppearsWithinMs = 10'000;
// A line for the user where no box is shown: on standard error where the
// process has one, and on Windows as a debug string too, which a program
// without a console (Excel) has instead.
void tellWithoutBox(const std::string &line);

// The exported calls are served one at a time: beginCall waits while
// another thread's call is under way. The thread whose call it is may come
// in again, as a host called back from within a box does. Neither makes a
// system call while no other thread wants the turn.
void beginCall();
void endCall();
// The turn if no call is under way, else false at once.
bool tryBeginCall();

// A lock of the library's own beside that turn: one instrument's turn, or a
// short hold of what several instruments share (the trace's file, the
// table of handles). The thread that holds it may take it again. Made and
// destroyed only by the link code; never copied.
class Lock {
public:
  Lock();
  ~Lock();
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  void take();
  void giveBack();
  bool tryTake();

private:
  void *native_;
};

// Held for a scope.
class Holding {
public:
  explicit Holding(Lock &lock) : lock_(lock) { lock_.take(); }
  ~Holding() { lock_.giveBack(); }
  Holding(const Holding &) = delete;
  Holding &operator=(const Holding &) = delete;

private:
  Lock &lock_;
};

} // namespace vovidi::platform

namespace vovidi {

// Provided by the link code, called by the platform when the library is
// unloaded from a process that goes on, with the turn taken: releases an
// open port, as SerClose does but showing nothing, and puts the library's
// state back as at load.
void releasePortAtUnload();

} // namespace vovidi
