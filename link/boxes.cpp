// The box policy: what its variable says, and each box shown by it.
#include "link/boxes.h"

#include <cctype>
#include <string>

#include "platform/box_line.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace vovidi::boxes {

namespace {

constexpr const char *kVariable = "VOVIDI01_BOXES";

Policy policy;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> seconds(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > kLongestCloseAfterSeconds) {
    return std::nullopt;
  }
  return value;
}

void tellAsLine(const char *text, const char *caption) {
  try {
    platform::tellWithoutBox(boxLine(text, caption));
  } catch (...) {
    // Out of memory: nothing is left to tell it with.
  }
}

} // namespace

bool detail::settingRead = false;

std::optional<Policy> parse(std::string_view setting) {
  const std::string_view value = trimmed(setting);
  if (value.empty() || sameWord(value, "show")) {
    return Policy{Policy::Kind::Show, 0};
  }
  if (sameWord(value, "off")) {
    return Policy{Policy::Kind::Off, 0};
  }
  constexpr std::string_view kTimeout = "timeout=";
  if (value.size() > kTimeout.size() &&
      sameWord(value.substr(0, kTimeout.size()), kTimeout)) {
    if (const auto after = seconds(value.substr(kTimeout.size()))) {
      return Policy{Policy::Kind::CloseAfter, *after};
    }
  }
  return std::nullopt;
}

void detail::readSetting() {
  settingRead = true;
  policy = Policy{};
  try {
    const std::optional<std::string> setting =
        platform::environmentVariable(kVariable);
    if (!setting) {
      return;
    }
    if (const std::optional<Policy> named = parse(*setting)) {
      policy = *named;
      return;
    }
    platform::tellWithoutBox(
        std::string("VOVIDI01 boxes: ") + kVariable + "=\"" + *setting +
        "\" is none of show, timeout=N (N seconds, at most " +
        std::to_string(kLongestCloseAfterSeconds) +
        ") or off; the boxes are shown");
  } catch (...) {
    // Out of memory: the boxes are shown, as by default.
  }
}

// A box the system could not show is told as its line, as with "off": a
// failure nobody saw would be lost but for the trace.
void show(const char *text, const char *caption) {
  bool shown = false;
  switch (policy.kind) {
  case Policy::Kind::Show:
    shown = platform::showMessage(text, caption);
    break;
  case Policy::Kind::CloseAfter:
    shown = platform::showMessageClosingAfter(text, caption, policy.seconds);
    break;
  case Policy::Kind::Off:
    break;
  }
  if (!shown) {
    tellAsLine(text, caption);
  }
}

void forget() {
  detail::settingRead = false;
  policy = Policy{};
}

} // namespace vovidi::boxes
