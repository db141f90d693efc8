// Fuzzes the reading of device files, and the instrument a file that reads
// describes. A file either reads or is refused with a reason that names
// it; nothing in it may crash the reader or make it touch other memory.
// A device that reads is then asked each of its own commands, with a
// number and a word where they take a value, and each line of the input as
// a command, with the pace off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/device_file.h"
#include "sim/instrument.h"

namespace {

using namespace vovidi::sim;

void ask(Instrument &instrument, const std::string &line) {
  const std::string bytes = line + "\r\n";
  instrument.send(reinterpret_cast<const unsigned char *>(bytes.data()),
                  bytes.size(), 0);
  unsigned char reply[512];
  while (instrument.receive(reply, sizeof reply, 0) == sizeof reply) {
  }
  (void)instrument.takeNotes();
}

// The command with its first field replaced by the value.
std::string filled(const Template &t, const std::string &value) {
  std::string line = t.pieces[0];
  for (std::size_t i = 1; i < t.pieces.size(); ++i) {
    line += value + t.pieces[i];
  }
  return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  DeviceModel device;
  try {
    device = readDeviceFile(text, "fuzz.yaml", "");
  } catch (const DescriptionError &e) {
    if (std::string(e.what()).rfind("fuzz.yaml", 0) != 0) {
      std::abort(); // a reason that does not name the file
    }
    return 0;
  }
  device.pace = false;
  std::vector<std::string> lines;
  for (const Dialogue &d : device.dialogues) {
    lines.push_back(filled(d.query.exact, "1"));
  }
  for (const Property &p : device.properties) {
    for (const auto *command : {&p.getter, &p.setter}) {
      if (*command) {
        lines.push_back(filled((*command)->exact, "1"));
        lines.push_back(filled((*command)->exact, "-2.5e3"));
        lines.push_back(filled((*command)->exact, "word"));
      }
    }
  }
  for (std::size_t start = 0; start < text.size() && lines.size() < 200;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  Instrument instrument(device, 0);
  for (const std::string &line : lines) {
    ask(instrument, line);
  }
  ask(instrument, "*RST;*CLS;SYST:ERR?;*ESR?;*IDN?;*OPC?");
  return 0;
}
