/*
 * Turns a command line into commands whose headers can be compared as text. splitCommands cuts the
 * line at its separators; shortHeader walks one command's header, hands each run of letters to
 * shortWord and copies everything else, so that different spellings of a header come out equal.
 * The functions keep no state, and a header ends at the first space or tab throughout.
 */
#include "sim/scpi.h"

namespace vovidi::sim {

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isVowel(char c) {
  switch (c) {
  case 'A':
  case 'E':
  case 'I':
  case 'O':
  case 'U':
    return true;
  default:
    return false;
  }
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

std::string shortWord(const std::string &word, bool capitalsAreShort) {
  bool hasUpper = false;
  bool hasLower = false;
  for (char c : word) {
    (isUpper(c) ? hasUpper : hasLower) = true;
  }
  // MEASure gives MEAS; a word all in capitals, or one beginning with a small letter, goes on to
  // the length rule below.
  if (capitalsAreShort && hasUpper && hasLower && isUpper(word[0])) {
    std::string capitals;
    for (char c : word) {
      if (!isUpper(c)) {
        break;
      }
      capitals += c;
    }
    return capitals;
  }
  std::string out;
  for (char c : word) {
    out += upper(c);
  }
  // The size test also makes sure that out[3] exists. Words of up to four letters stay whole, so
  // MODE keeps its final vowel.
  if (out.size() > 4) {
    out.resize(isVowel(out[3]) ? 3 : 4);
  }
  return out;
}

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::string> splitCommands(const std::string &line) {
  std::vector<std::string> commands;
  std::string current;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      // Only the character that opened the string closes it, so an apostrophe inside double quotes
      // is plain text. An unclosed quote takes in the rest of the line, semicolons included.
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      if (const auto command = trimmed(current); !command.empty()) {
        commands.push_back(command);
      }
      current.clear();
      continue;
    }
    current += c;
  }
  if (const auto command = trimmed(current); !command.empty()) {
    commands.push_back(command);
  }
  return commands;
}

std::string shortHeader(const std::string &command, bool capitalsAreShort) {
  const auto space = command.find_first_of(" \t");
  const std::string header = command.substr(0, space);
  std::string out;
  for (std::size_t i = 0; i < header.size();) {
    if (!isLetter(header[i])) {
      out += header[i++];
      continue;
    }
    std::size_t end = i;
    while (end < header.size() && isLetter(header[end])) {
      ++end;
    }
    out += shortWord(header.substr(i, end - i), capitalsAreShort);
    i = end;
  }
  // The parameters go back on as they were sent, case and spacing included.
  return space == std::string::npos ? out : out + command.substr(space);
}

std::string withoutLeadingColon(const std::string &command) {
  return !command.empty() && command[0] == ':' ? command.substr(1) : command;
}

bool isQuery(const std::string &command) {
  const auto space = command.find_first_of(" \t");
  const std::string header = command.substr(0, space);
  return !header.empty() && header.back() == '?';
}

} // namespace vovidi::sim
