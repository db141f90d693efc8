/*
 * Puts the handshake inputs that hold a port's output back into words, DSR before CTS, and gives
 * an empty list when each watched line is on.
 */
#include "tools/cli/modem_lines.h"

namespace vovidi::cli {

std::vector<std::string> linesOffSentences(bool dsrOn, bool ctsOn,
                                           platform::Handshake handshake) {
  std::vector<std::string> sentences;
  if (platform::watchesDsr(handshake) && !dsrOn) {
    sentences.push_back(
        "DSR is off: the instrument or the cable does not drive DSR");
  }
  if (platform::usesRtsCts(handshake) && !ctsOn) {
    sentences.push_back(
        "CTS is off: the instrument or the cable does not drive CTS");
  }
  return sentences;
}

} // namespace vovidi::cli
