// A pseudo-terminal pair standing in for a serial device: the library opens
// the terminal end, the test plays the instrument on the other.
#pragma once

#include <string>

#include <termios.h>

class PseudoTerminal {
public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  // The path a host opens, such as /dev/pts/3.
  const std::string &terminalPath() const { return terminalPath_; }

  // The settings the library applied to the terminal end.
  termios terminalSettings() const;

  // Plays the instrument: bytes to the library, and bytes from it.
  void send(const std::string &bytes);
  // Waits until `count` bytes have come, or nothing more comes for the
  // given quiet time, and yields what came.
  std::string receive(std::size_t count, int quietMs = 2000);
  // Marks the terminal exclusive: from now on only root may open it again.
  void markExclusive(bool exclusive);

  // The instrument goes away: its end of the pair closes.
  void closeInstrumentEnd();

private:
  int instrument_ = -1;
  // Held open so that the instrument end never sees a hang-up while the
  // library has the terminal closed.
  int terminalKeeper_ = -1;
  std::string terminalPath_;
};
