// The two ends of a serial line as the tests play them. A PseudoTerminal
// stands in for a serial device: the library opens its terminal end, the test
// plays the instrument on the other. A HostTerminal is a host's end of a
// terminal someone else made (the simulator's), opened raw.
#pragma once

#include <cstdint>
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
  // Its rate each way, any rate included; 0 where it cannot be read.
  std::uint32_t terminalInputRate() const;
  std::uint32_t terminalOutputRate() const;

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

class HostTerminal {
public:
  explicit HostTerminal(const std::string &path);
  ~HostTerminal();
  HostTerminal(const HostTerminal &) = delete;
  HostTerminal &operator=(const HostTerminal &) = delete;

  void send(const std::string &bytes);
  // What arrives until `count` bytes have come or nothing comes for quietMs.
  std::string receive(std::size_t count, int quietMs = 1000);

private:
  int fd_ = -1;
};
