// The two forms of `vovidi --list`, the same on every platform.
#include <cstdio>

#include "tools/cli/ports.h"

namespace vovidi::cli {

namespace {

// Empty parts are skipped along with their gap, so callers can pass absent facts as "": {"a", "",
// "b"} with ", " gives "a, b".
std::string joined(const std::vector<std::string> &parts, const char *gap) {
  std::string text;
  for (const std::string &part : parts) {
    if (part.empty()) {
      continue;
    }
    // Tests the text so far, not the position, so that empty leading parts leave no gap at the
    // front.
    if (!text.empty()) {
      text += gap;
    }
    text += part;
  }
  return text;
}

// "FT232R USB UART by FTDI, serial A50285BI (USB 0403:6001)": what is
// printed on the adapter and its box, then what tells two alike apart.
std::string whatItIs(const ListedPort &port) {
  // A manufacturer without a product stands alone, with no "by" before it.
  std::string product = port.product;
  if (!port.manufacturer.empty()) {
    product += (product.empty() ? "" : " by ") + port.manufacturer;
  }
  std::string usb;
  if (!port.vendorId.empty() || !port.productId.empty()) {
    usb = "USB " + port.vendorId + ":" + port.productId;
  }
  // The device is shown only where it differs from the name, which already starts the line.
  return joined({port.description, product,
                 port.serialNumber.empty() ? "" : "serial " + port.serialNumber,
                 usb, port.driver.empty() ? "" : "driver " + port.driver,
                 port.device == port.name ? "" : port.device},
                ", ");
}

std::string holderText(const PortHolder &holder) {
  const std::string process = "process " + std::to_string(holder.pid);
  return holder.command.empty() ? process
                                : holder.command + " (" + process + ")";
}

// A JSON string literal. Bytes from 0x20 up, other than the quote and the backslash, pass
// unchanged, so the output is UTF-8 only where the text is.
std::string quoted(const std::string &text) {
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// Absent facts are null, so that a script tells "none" from "not known".
std::string stringOrNull(const std::string &text) {
  return text.empty() ? "null" : quoted(text);
}

// The lists are joined from finished JSON text. Even an empty alias is two quotes by then, so
// joined() drops none.
std::string portObject(const ListedPort &port) {
  std::vector<std::string> aliases;
  for (const std::string &alias : port.aliases) {
    aliases.push_back(quoted(alias));
  }
  std::vector<std::string> holders;
  for (const PortHolder &holder : port.holders) {
    holders.push_back("{\"pid\": " + std::to_string(holder.pid) +
                      ", \"command\": " + stringOrNull(holder.command) + "}");
  }
  // Three states: null when the holders are not known, whatever the list contains, then false or
  // true by whether it is empty.
  const char *inUse = !port.holdersKnown     ? "null"
                      : port.holders.empty() ? "false"
                                             : "true";
  const char *canOpen = !port.accessKnown         ? "null"
                        : port.cannotOpen.empty() ? "true"
                                                  : "false";
  // The outer "pid" is the USB product id, a string or null; the "pid" inside a holder is a
  // process number.
  return "{\"port\": " + quoted(port.name) + ", \"aliases\": [" +
         joined(aliases, ", ") + "], \"device\": " + stringOrNull(port.device) +
         ", \"description\": " + stringOrNull(port.description) +
         ", \"driver\": " + stringOrNull(port.driver) +
         ", \"vid\": " + stringOrNull(port.vendorId) +
         ", \"pid\": " + stringOrNull(port.productId) +
         ", \"manufacturer\": " + stringOrNull(port.manufacturer) +
         ", \"product\": " + stringOrNull(port.product) +
         ", \"serial_number\": " + stringOrNull(port.serialNumber) +
         ", \"in_use\": " + inUse + ", \"holders\": " +
         (port.holdersKnown ? "[" + joined(holders, ", ") + "]" : "null") +
         ", \"can_open\": " + canOpen +
         ", \"cannot_open\": " + stringOrNull(port.cannotOpen) + "}";
}

} // namespace

// Unknown holders get no line at all, so "free" is printed only when holdersKnown is set and the
// list is empty.
std::string describePorts(const std::vector<ListedPort> &ports) {
  std::string text;
  for (const ListedPort &port : ports) {
    const std::string what = whatItIs(port);
    text += port.name + (what.empty() ? "" : "  " + what) + "\n";
    for (const std::string &alias : port.aliases) {
      text += "  also " + alias + "\n";
    }
    if (port.holdersKnown) {
      std::vector<std::string> holders;
      for (const PortHolder &holder : port.holders) {
        holders.push_back(holderText(holder));
      }
      text += holders.empty() ? "  free\n"
                              : "  in use by " + joined(holders, ", ") + "\n";
    }
    if (!port.cannotOpen.empty()) {
      text += "  cannot open: " + port.cannotOpen + "\n";
    }
  }
  return text;
}

std::string portsAsJson(const std::vector<ListedPort> &ports) {
  std::vector<std::string> objects;
  for (const ListedPort &port : ports) {
    objects.push_back("  " + portObject(port));
  }
  // The separator goes between objects only, as JSON allows no trailing comma; without ports the
  // result is a bare "[]", still a valid array.
  return objects.empty() ? "[]\n" : "[\n" + joined(objects, ",\n") + "\n]\n";
}

} // namespace vovidi::cli
