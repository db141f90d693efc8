/*
 * Turns the blocks under the `vovidi` key into a Behaviour, a Reading or settings of the
 * DeviceModel. Each reader walks the entries of one Place and sends a bad value to fail together
 * with that Place. The last branch of each key chain has no test of its own, so a key added to a
 * list needs its own branch before it.
 */
#include "sim/additions_schema.h"

#include <map>

#include "sim/c_locale_numbers.h"

namespace vovidi::sim {

namespace {

Fault faultOf(const Place &at) {
  static const std::map<std::string, Fault> kinds = {
      {"none", Fault::None},
      {"no-reply", Fault::NoReply},
      {"garble", Fault::Garble},
      {"cut", Fault::Cut},
      {"noise", Fault::Noise}};
  const auto found = kinds.find(scalar(at));
  // fail must not return here: found is the map's end and has nothing to read.
  if (found == kinds.end()) {
    fail(at, "expected one of none, no-reply, garble, cut, noise; found '" +
                 scalar(at) + "'");
  }
  return found->second;
}

Reading readingOf(const Place &at) {
  Reading reading;
  // Set even for an empty block, so that dialogueOf still demands a reply with a field for the
  // value.
  reading.present = true;
  for (const auto &[key, place] :
       entries(at, {"value", "wander", "noise", "sequence"})) {
    if (key == "value") {
      reading.value = number(place);
    } else if (key == "wander") {
      reading.wander = number(place);
    } else if (key == "noise") {
      reading.noise = number(place);
    } else {
      expectList(place);
      for (std::size_t i = 0; i < place.node.size(); ++i) {
        reading.sequence.push_back(
            number(child(place, place.node[i], std::to_string(i))));
      }
      if (reading.sequence.empty()) {
        fail(place, "a sequence needs at least one value");
      }
    }
  }
  return reading;
}

} // namespace

Behaviour behaviourOf(const Place &at, Reading *reading) {
  Behaviour behaviour;
  std::initializer_list<const char *> keys = {"delay", "fault", "every",
                                              "dsr_off", "cts_off"};
  std::initializer_list<const char *> keysWithReading = {
      "delay", "fault", "every", "dsr_off", "cts_off", "reading"};
  // With a null `reading` the key is not on the list, so the last branch, which writes through the
  // pointer, is not reached.
  for (const auto &[key, place] :
       entries(at, reading != nullptr ? keysWithReading : keys)) {
    if (key == "delay") {
      behaviour.delayMs = milliseconds(place);
    } else if (key == "fault") {
      behaviour.fault = faultOf(place);
    } else if (key == "every") {
      const auto n = readInteger(scalar(place));
      // The empty result is tested before it is read, and the bounds make the cast to unsigned
      // exact.
      if (!n || *n < 1 || *n > 1000000) {
        fail(place, "expected a count from 1");
      }
      behaviour.every = static_cast<unsigned>(*n);
    } else if (key == "dsr_off") {
      behaviour.dsrOffMs = milliseconds(place);
    } else if (key == "cts_off") {
      behaviour.ctsOffMs = milliseconds(place);
    } else {
      *reading = readingOf(place);
    }
  }
  return behaviour;
}

void readExtension(const Place &at, DeviceModel &device) {
  for (const auto &[key, place] : entries(at, {"pace", "baud", "delay"})) {
    if (key == "pace") {
      device.pace = flag(place);
    } else if (key == "baud") {
      const auto baud = readInteger(scalar(place));
      if (!baud || *baud < 50 || *baud > 4000000) {
        fail(place, "expected a baud rate from 50 to 4000000");
      }
      device.baud = static_cast<unsigned>(*baud);
    } else {
      device.delayMs = milliseconds(place);
    }
  }
}

} // namespace vovidi::sim
