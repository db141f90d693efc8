// Why a port did not take its line.
#include "link/line_refusal.h"

namespace vovidi {

std::string settingsNotTaken(const platform::LineSettings &asked,
                             const platform::LineSettings &kept) {
  std::string text;
  const auto add = [&text](const char *setting, const std::string &wanted,
                           const std::string &held) {
    // Settings are compared as the text the host would read. The frame is one clause, so a
    // difference in parity alone still shows the whole frame.
    if (wanted == held) {
      return;
    }
    if (!text.empty()) {
      text += "; ";
    }
    text += std::string(setting) + " " + wanted +
            " not taken: the port keeps " + held;
  };
  add("baud", std::to_string(asked.baudRate), std::to_string(kept.baudRate));
  add("frame", platform::frameText(asked), platform::frameText(kept));
  add("handshake", std::string(platform::handshakeWord(asked.handshake)),
      std::string(platform::handshakeWord(kept.handshake)));
  return text;
}

std::string lineRefusalReason(const platform::LineSettings &line,
                              const std::string &askedMode,
                              const platform::LineRefusal &refusal) {
  // The most exact reason comes first. A kept line that matches the one asked for names no
  // setting, so the text is empty and the port's own words are tried next.
  if (refusal.kept) {
    std::string named = settingsNotTaken(line, *refusal.kept);
    if (!named.empty()) {
      return named;
    }
  }
  if (!refusal.why.empty()) {
    return refusal.why;
  }
  // askedMode is empty when the mode named no setting and chose no handshake, so the default line
  // is spelled out instead.
  return askedMode.empty()
             ? "the port refused the default line (9600 8N1, handshake=dsr)"
             : "the port refused the settings " + askedMode;
}

} // namespace vovidi
