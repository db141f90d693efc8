// What the Linux platform knows of a device's DSR line between two looks,
// and the rule that keeps input only while DSR stayed on. Pure, so that the
// rule is tested on its own; platform/linux/input.cpp makes the looks.
#pragma once

namespace vovidi::linux_platform {

struct DsrWatch {
  bool looked = false;  // nothing is known before the first look
  bool seenOff = false; // the last look found DSR off
  // The driver counts DSR changes itself (TIOCGICOUNT), so that a look
  // need not ask the lines.
  bool countersTrusted = false;
  int dsrChanges = 0; // the driver's DSR counter at the last look
  int bytesSinceAsked = 0;
};

// Even trusted counters are checked against the lines now and then.
inline constexpr int kBytesPerCheck = 256;

// Whether the counters alone settle a look: the driver counted no DSR
// change since the last look, and no check of the lines is due.
inline bool countersSettle(const DsrWatch &watch, int changes) {
  return watch.countersTrusted && watch.looked && changes == 0 &&
         watch.bytesSinceAsked < kBytesPerCheck;
}

// What a look that asked the lines decides, true to keep the input, and
// what it records. From on to on, DSR went off in between only if it
// changed at least twice: a single change is the driver's first report of
// the lines (ftdi_sio counts the first status the adapter sends as one).
// DSR found off with no change counted means the counters do not follow
// this device: the lines are asked at every look from then on.
inline bool judgeLines(DsrWatch &watch, bool dsrOn, int changes) {
  const bool firstLook = !watch.looked;
  const bool wentOffBetween = !firstLook && changes >= 2;
  if (!dsrOn && !firstLook && !watch.seenOff && changes == 0) {
    watch.countersTrusted = false;
  }
  const bool keep = dsrOn && !watch.seenOff && !wentOffBetween;
  watch.looked = true;
  watch.seenOff = !dsrOn;
  return keep;
}

} // namespace vovidi::linux_platform
