// The terminal's pure parts: what arrives cut into lines however the
// bytes are split, a line as the hex view and the log show it, and the
// history file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli/history.h"
#include "tools/cli/received_lines.h"

namespace {

using vovidi::cli::ReceivedLines;

// The lines of the pieces taken one after the other, and what is held at
// the end, as "|held".
std::vector<std::string> linesOf(const std::vector<std::string> &pieces) {
  // One ReceivedLines takes every piece of a case, so a line begun in one piece can be ended by a
  // later one.
  ReceivedLines received;
  std::vector<std::string> lines;
  for (const std::string &piece : pieces) {
    for (const std::string &line : received.take(piece.data(), piece.size())) {
      lines.push_back(line);
    }
  }
  // Takes out what has no settled end yet; after that nothing may be held, which the check below
  // confirms for every case.
  if (received.holds()) {
    lines.push_back("|" + received.takeHeld());
  }
  EXPECT_FALSE(received.holds());
  return lines;
}

TEST(ReceivedLines, EndAtLfCrLfOrALoneCrWhereverTheBytesAreSplit) {
  // A CR at the end of a piece settles nothing, since an LF may follow: "1.5\r" then "\n" is one
  // line, while "a\r" then "b\n" is two. With no further piece the CR stays held, as in "|b\r".
  // The row with a NUL gives its length, 4, because a plain literal would stop at the NUL.
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"1.5\r\n"}, {"1.5\r\n"}},
      {{"1.5\r", "\n"}, {"1.5\r\n"}},
      {{"1.5", "\r", "\n2"}, {"1.5\r\n", "|2"}},
      {{"a\rb\r"}, {"a\r", "|b\r"}},
      {{"a\r", "b\n"}, {"a\r", "b\n"}},
      {{"a\n\nb\n"}, {"a\n", "\n", "b\n"}},
      {{"a\r\r\n"}, {"a\r", "\r\n"}},
      {{"\n\r"}, {"\n", "|\r"}},
      {{"> "}, {"|> "}},
      {{std::string("a\0b\n", 4)}, {std::string("a\0b\n", 4)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pieces.front());
    EXPECT_EQ(linesOf(c.pieces), c.lines);
  }
}

TEST(ReceivedLines, ShownWithoutTheirEndOrInHexWithEveryControlByteVisible) {
  // In hex the row reads as the escaped text, two spaces, then each byte in two digits, line end
  // included. A backslash is doubled, so a received backslash cannot be mistaken for an escape.
  const struct {
    std::string line;
    bool hex;
    std::string shown;
  } cases[] = {
      {"1.5\r\n", false, "1.5"},
      {"1.5\r", false, "1.5"},
      {"\r\n", false, ""},
      {"1.5\r\n", true, "1.5\\r\\n  31 2e 35 0d 0a"},
      {"\x1b[2J\t\\\x7f\xff\n", true,
       "\\x1b[2J\\t\\\\\\x7f\\xff\\n  1b 5b 32 4a 09 5c 7f ff 0a"},
      {std::string("\0", 1), true, "\\x00  00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(vovidi::cli::shownLine(c.line, c.hex), c.shown);
  }
  EXPECT_EQ(vovidi::cli::visibleText("OK\r\n"), "OK\\r\\n");
}

class HistoryFile : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the name it picked over the X's, so this has to be a writable array.
    char folder[] = "/tmp/history_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/history";
  }
  void TearDown() override {
    // The file goes first, because a folder that still holds something cannot be removed.
    std::remove(path_.c_str());
    std::remove(folder_.c_str());
  }
  // Counts the newlines in the file itself, since loadHistory returns at most kHistoryKept lines
  // and would hide whether the file was cut. A missing file counts as 0.
  std::size_t lineCount() const {
    std::FILE *file = std::fopen(path_.c_str(), "r");
    std::size_t lines = 0;
    for (int c = file ? std::fgetc(file) : EOF; c != EOF;
         c = std::fgetc(file)) {
      lines += c == '\n';
    }
    if (file != nullptr) {
      std::fclose(file);
    }
    return lines;
  }
  std::string folder_;
  std::string path_;
};

TEST_F(HistoryFile, KeepsTheLinesInOrderAndNoneWhereThereIsNoFile) {
  // SetUp makes only the folder, so path_ names no file yet.
  EXPECT_TRUE(vovidi::cli::loadHistory(path_).empty());
  EXPECT_TRUE(vovidi::cli::loadHistory("").empty());
  EXPECT_FALSE(vovidi::cli::appendHistory("", "*IDN?"));
  for (const char *line : {"*IDN?", "VOLT 1.5", "\\baud 19200"}) {
    ASSERT_TRUE(vovidi::cli::appendHistory(path_, line));
  }
  EXPECT_EQ(vovidi::cli::loadHistory(path_),
            (std::vector<std::string>{"*IDN?", "VOLT 1.5", "\\baud 19200"}));
}

TEST_F(HistoryFile, StartsWithTheNewestLinesAndIsCutOnceItHasGrownTwiceAsLong) {
  const std::size_t kept = vovidi::cli::kHistoryKept;
  // Writes "0" to 2 * kept - 2, one line short of twice kept. Were kept 100, that is 199 lines, of
  // which the newest 100 are "99" to "198".
  for (std::size_t i = 0; i < 2 * kept - 1; ++i) {
    ASSERT_TRUE(vovidi::cli::appendHistory(path_, std::to_string(i)));
  }
  const auto first = vovidi::cli::loadHistory(path_);
  ASSERT_EQ(first.size(), kept);
  EXPECT_EQ(first.front(), std::to_string(kept - 1));
  EXPECT_EQ(first.back(), std::to_string(2 * kept - 2));
  EXPECT_EQ(lineCount(), 2 * kept - 1); // not yet twice as long: left whole
  // This line brings the file to exactly 2 * kept, the length at which the next load leaves it
  // cut.
  ASSERT_TRUE(vovidi::cli::appendHistory(path_, "last"));
  const auto second = vovidi::cli::loadHistory(path_);
  EXPECT_EQ(second.front(), std::to_string(kept));
  EXPECT_EQ(second.back(), "last");
  EXPECT_EQ(lineCount(), kept); // cut to the lines the session started with
  EXPECT_EQ(vovidi::cli::loadHistory(path_), second);
}

} // namespace
