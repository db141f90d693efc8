// What the terminal's loop and its own commands share.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/instrument.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/line_editor.h"
#include "tools/cli/options.h"
#include "tools/cli/received_lines.h"
#include "tools/cli/terminal.h"

namespace vovidi::cli {

struct TerminalSession {
  TerminalSession(Instrument &port, const Options &given,
                  CancelEachInterrupt &ctrlC,
                  std::unique_ptr<LineEditor> lineEditor,
                  std::int64_t replyWaitMicroseconds)
      : instrument(port), options(given), interrupts(ctrlC),
        editor(std::move(lineEditor)), waitMicroseconds(replyWaitMicroseconds) {
  }
  ~TerminalSession();
  TerminalSession(const TerminalSession &) = delete;
  TerminalSession &operator=(const TerminalSession &) = delete;

  Instrument &instrument;
  const Options &options;
  CancelEachInterrupt &interrupts;
  std::unique_ptr<LineEditor> editor;
  std::int64_t waitMicroseconds; // for each byte of a reply
  ReceivedLines received;
  std::chrono::steady_clock::time_point lastByte;
  bool promptShown = false;
  bool hex = false;
  std::FILE *log = nullptr; // the session from \log FILE on
  TerminalOutcome outcome;

  // A line of vovidi's own, on standard error, above the prompt when it
  // is shown.
  void say(const std::string &text);
  // A sent or a received line in the log, with the time, when one is kept.
  void logLine(char direction, const std::string &text);
};

// Runs the terminal's own command, the line after its '\'.
void runOwnCommand(TerminalSession &session, const std::string &command);

} // namespace vovidi::cli
