// How the library shows its boxes: the box policy's variable (its name in
// boxes.cpp), read at the first call, as the trace's variable is. A run that
// nobody watches has each box close itself, or shows none, while the status
// goes exactly as it would.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vovidi::boxes {

struct Policy {
  enum class Kind {
    Show,       // "show", the default: a box that waits for its OK
    CloseAfter, // "timeout=N": each box closes itself after N seconds
    Off,        // "off": no box; its line for the user instead
  };
  Kind kind = Kind::Show;
  std::uint32_t seconds = 0; // CloseAfter only
};

// A day: beyond it, a box that closes itself is one that nobody waits for.
inline constexpr std::uint32_t kLongestCloseAfterSeconds = 86'400;

// The policy a value of the variable names, or none when it names none.
// The words in any case and blanks around them (cmd.exe's "set X=off "
// keeps the space) are taken; N is decimal digits up to a day. Unset or
// empty, the variable means "show".
std::optional<Policy> parse(std::string_view setting);

namespace detail {
extern bool settingRead;
void readSetting();
} // namespace detail

// Called by every exported call that takes the turn; reads the variable
// only at the first one, and never again until the library is loaded anew.
// A value that names no policy is told once, without a box, and boxes are
// shown.
inline void readSettingAtFirstCall() {
  if (!detail::settingRead) {
    detail::readSetting();
  }
}

// One box, as the policy says. Returns once it is gone. A box the system
// could not show is told as its line instead, as with "off".
void show(const char *text, const char *caption);

// Back to the state at load: the variable to be read again at the next call.
void forget();

} // namespace vovidi::boxes
