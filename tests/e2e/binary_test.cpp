// What a host's loader sees of the library file: its format, its exports and
// what it imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/target.h"

namespace {

// The nine and the handle interface's, and nothing of the runtime.
const std::set<std::string> kExportedFunctions = {
    "SerOpen",   "SerClose",     "SerPut",      "SerGetChar", "SerGet",
    "SerGetNum", "SerOK",        "SerMessage",  "SerCrash",   "VdiOpen",
    "VdiClose",  "VdiPut",       "VdiGetChar",  "VdiGetLine", "VdiGetNum",
    "VdiRead",   "VdiReadBlock", "VdiStatus",   "VdiReason",  "VdiSetWait",
    "VdiCancel", "VdiVersion",   "VdiReadSome", "VdiSetDtr",  "VdiSetRts",
    "VdiBreak",  "VdiSetLine"};

std::string lower(std::string text) {
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF,
  // which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// A failed run is recorded as a test failure, but the caller still gets whatever was printed.
std::string objdump(const std::string &flag) {
  const Finished dump =
      run({Target::current().objdump(), flag, Target::current().libraryPath()});
  EXPECT_EQ(dump.status, 0);
  return dump.output;
}

// The names in the export table: the lines after "[Ordinal/Name Pointer]".
std::set<std::string> windowsExports(const std::string &dump) {
  std::set<std::string> names;
  std::istringstream lines(
      dump.substr(dump.find("[Ordinal/Name Pointer] Table")));
  std::string line;
  // Drops the table's heading, which has a '[' of its own and would otherwise be taken for an
  // entry.
  std::getline(lines, line);
  while (std::getline(lines, line) && line.find('[') != std::string::npos) {
    // Skips the bracket and the space after it: "[   0] SerOpen" gives "SerOpen".
    names.insert(line.substr(line.find(']') + 2));
  }
  return names;
}

std::set<std::string> windowsImports(const std::string &dump) {
  std::set<std::string> dlls;
  std::istringstream lines(dump);
  std::string line;
  const std::string marker = "DLL Name: ";
  while (std::getline(lines, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos) {
      // Lower case, since Windows ignores case in DLL names: "KERNEL32.dll" matches the expected
      // "kernel32.dll".
      dlls.insert(lower(line.substr(at + marker.size())));
    }
  }
  return dlls;
}

TEST(LibraryFile, ExportsExactlyItsFunctionsUndecorated) {
  const Target &target = Target::current();
  std::set<std::string> exported;
  if (target.isWindows()) {
    exported = windowsExports(objdump("-p"));
  } else {
    // The dynamic symbols are what a loader sees; --defined-only leaves out those the library
    // itself imports.
    const Finished symbols = run(
        {"nm", "-D", "--defined-only", "--format=posix", target.libraryPath()});
    ASSERT_EQ(symbols.status, 0);
    std::istringstream lines(symbols.output);
    std::string name, type, rest;
    // The getline takes the rest of the line, value and size, so that the next pass starts at a
    // name.
    while (lines >> name >> type && std::getline(lines, rest)) {
      // T marks a global symbol in the code section; weak and data symbols are not compared.
      if (type == "T") {
        exported.insert(name);
      }
    }
  }
  // Equality of the sets fails on a missing name as well as an extra one, and a decorated name
  // such as "_SerOpen@8" counts as both.
  EXPECT_EQ(exported, kExportedFunctions);
}

TEST(LibraryFile, WindowsLibraryImportsOnlySystemLibraries) {
  const Target &target = Target::current();
  if (!target.isWindows()) {
    GTEST_SKIP() << "Windows builds only";
  }
  // Winsock for the network ports.
  const std::set<std::string> expected = {"kernel32.dll", "user32.dll",
                                          "msvcrt.dll", "ws2_32.dll"};
  EXPECT_EQ(windowsImports(objdump("-p")), expected);
}

TEST(LibraryFile, HasTheFormatOfItsTarget) {
  const std::string header = objdump("-f");
  // The newline ties the match to the end of the name, so a longer format that merely begins the
  // same does not pass.
  EXPECT_NE(header.find("file format " + Target::current().format() + "\n"),
            std::string::npos)
      << header;
}

} // namespace
