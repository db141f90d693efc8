// The line a serial port speaks, in no platform's terms: the link code
// says which it wants, and each platform writes it into its own settings
// record. The defaults are the line every port had before a mode string
// could choose one: 9600 baud, 8N1, DTR/DSR handshake with RTS raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vovidi::platform {

enum class Parity : std::uint8_t { None, Even, Odd, Mark, Space };

enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

// Which modem lines the port raises and which it watches.
enum class Handshake : std::uint8_t {
  Dsr,     // DTR raised, DSR watched, RTS raised
  DsrCts,  // DTR raised, DSR watched, RTS/CTS handshake
  Cts,     // RTS/CTS handshake, DTR raised, DSR not watched
  XonXoff, // XON/XOFF in software, DTR and RTS raised
  None,    // DTR and RTS raised, nothing watched
};

struct LineSettings {
  std::uint32_t baudRate = 9600;
  std::uint8_t dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  Handshake handshake = Handshake::Dsr;
};

constexpr bool operator==(const LineSettings &a, const LineSettings &b) {
  return a.baudRate == b.baudRate && a.dataBits == b.dataBits &&
         a.parity == b.parity && a.stopBits == b.stopBits &&
         a.handshake == b.handshake;
}

constexpr bool operator!=(const LineSettings &a, const LineSettings &b) {
  return !(a == b);
}

// How long one byte takes on the wire, in half bit times: the start bit,
// the data bits, the parity bit if any and the stop bits. Halves, because
// 1.5 stop bits make the count a fraction; 8N1 takes 20 (ten bits).
constexpr unsigned halfBitsPerByte(const LineSettings &line) {
  const unsigned stopHalfBits = line.stopBits == StopBits::One          ? 2
                                : line.stopBits == StopBits::OneAndHalf ? 3
                                                                        : 4;
  const unsigned parityHalfBits = line.parity == Parity::None ? 0 : 2;
  return 2 + 2u * line.dataBits + parityHalfBits + stopHalfBits;
}

static_assert(halfBitsPerByte(LineSettings{}) == 20, "8N1: ten bits a byte");

// Whether output waits while DSR is off and input that arrives while it is
// off is dropped.
constexpr bool watchesDsr(Handshake handshake) {
  return handshake == Handshake::Dsr || handshake == Handshake::DsrCts;
}

// Whether RTS/CTS handshake is on: output waits while CTS is off, and RTS
// is the driver's to drive.
constexpr bool usesRtsCts(Handshake handshake) {
  return handshake == Handshake::DsrCts || handshake == Handshake::Cts;
}

// The line with the frame (data bits, parity, stop bits) of another: what
// is set again around a frame the port refused.
constexpr LineSettings withFrameOf(LineSettings line,
                                   const LineSettings &framed) {
  line.dataBits = framed.dataBits;
  line.parity = framed.parity;
  line.stopBits = framed.stopBits;
  return line;
}

// The handshake a port holds, from the flow control its driver carries
// out; whether DSR is watched is the library's own, and stands as asked.
constexpr Handshake handshakeHeld(Handshake asked, bool rtsCts, bool xonXoff) {
  const bool dsr = watchesDsr(asked);
  if (rtsCts) {
    return dsr ? Handshake::DsrCts : Handshake::Cts;
  }
  if (xonXoff) {
    return Handshake::XonXoff;
  }
  return dsr ? Handshake::Dsr : Handshake::None;
}

// A setting's values in a platform's or a protocol's terms, one for each
// value of the setting's enumeration, in its order: one table, read one
// way to set a line and the other to read back what a port holds.
template <typename Setting, typename Value, std::size_t N>
constexpr Value valueOf(const Value (&table)[N], Setting setting) {
  return table[static_cast<std::size_t>(setting)];
}

// The setting a value stands for; none for a value the table does not hold.
template <typename Setting, typename Value, std::size_t N>
constexpr std::optional<Setting> settingOf(const Value (&table)[N],
                                           std::uint32_t value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::uint32_t>(table[i]) == value) {
      return static_cast<Setting>(i);
    }
  }
  return std::nullopt;
}

// The line's words, as the mode string takes them and the trace writes
// them: one letter for each parity, one text for each stop bit count, one
// word for each handshake, each indexed by its enumeration's value.
inline constexpr char kParityLetters[] = "NEOMS";
inline constexpr std::string_view kStopBitTexts[] = {"1", "1.5", "2"};
inline constexpr std::string_view kHandshakeWords[] = {"dsr", "dsr+cts", "cts",
                                                       "xon", "none"};

constexpr char parityLetter(Parity parity) {
  return kParityLetters[static_cast<int>(parity)];
}

constexpr std::string_view stopBitsText(StopBits stopBits) {
  return kStopBitTexts[static_cast<int>(stopBits)];
}

constexpr std::string_view handshakeWord(Handshake handshake) {
  return kHandshakeWords[static_cast<int>(handshake)];
}

static_assert(parityLetter(Parity::Space) == 'S' &&
                  stopBitsText(StopBits::Two) == "2" &&
                  handshakeWord(Handshake::None) == "none",
              "each word indexed by its value");

// "8N1", "7E1.5": the frame as the mode string writes it.
inline std::string frameText(const LineSettings &line) {
  std::string frame = {static_cast<char>('0' + line.dataBits),
                       parityLetter(line.parity)};
  frame += stopBitsText(line.stopBits);
  return frame;
}

} // namespace vovidi::platform
