/*
 * Turns each line of a reply table into a Dialogue, in the table's order, with a query in both its
 * exact and its short form and a literal reply. The model's other settings keep their defaults. A
 * malformed line ends the reading with an exception, while a repeated command only adds a warning.
 */
#include "sim/reply_table.h"

#include <map>

#include "sim/scpi.h"

namespace vovidi::sim {

DeviceModel readTable(const std::string &text, const std::string &source,
                      std::vector<std::string> &warnings) {
  DeviceModel device;
  device.name = "table";
  std::map<std::string, int> firstLine;
  std::size_t start = 0;
  // The line number advances on skipped lines too, as `continue` still runs the increment. A final
  // line break starts no further line.
  for (int number = 1; start < text.size(); ++number) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto tab = line.find('\t');
    const std::string where = source + ":" + std::to_string(number) + ": ";
    // Only the first tab divides the line; later ones belong to the reply. A tab in the first
    // column would leave the command empty.
    if (tab == std::string::npos || tab == 0) {
      throw DescriptionError(where + "expected command<TAB>reply, got '" +
                             line + "'");
    }
    const std::string command = line.substr(0, tab);
    // Keyed by the command as written, before its colon is dropped, so "A" and ":A" are two
    // entries here; both become the same query and the earlier one answers.
    const auto [first, isNew] = firstLine.emplace(command, number);
    if (!isNew) {
      warnings.push_back(where + "duplicate command '" + command +
                         "' ignored (first on line " +
                         std::to_string(first->second) + ")");
      continue;
    }
    // A table's text is sent as it is: braces are no fields there.
    Dialogue dialogue;
    dialogue.query.text = command;
    const std::string header = withoutLeadingColon(command);
    dialogue.query.exact.pieces = {header};
    dialogue.query.shortForm.pieces = {shortHeader(header, true)};
    // Nothing after the tab leaves `reply` unset: the command is known but gets no answer, and
    // raises no error.
    if (tab + 1 < line.size()) {
      dialogue.reply = Template{{line.substr(tab + 1)}, {}};
    }
    device.dialogues.push_back(std::move(dialogue));
  }
  return device;
}

} // namespace vovidi::sim
