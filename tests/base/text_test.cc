// The ground floor's text helpers: which blanks each trim takes, case folds
// that leave non-letters alone, base names of odd paths, whole files read.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ascii_case.h"
#include "support/test_support.h"

namespace veltro {
namespace {

// Checks the trims, case folds and base names against tables of inputs with their exact results,
// and ReadWholeFile against real files, a folder and a path that does not exist.
TEST(TrimTest, EachTrimTakesItsOwnBlanks) {
  // One input, then the result expected from TrimSpaces, TrimBlanks and TrimWhitespace in that
  // order.
  struct Case {
    std::string text, spaces, blanks, whitespace;
  } cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"  a b  ", "a b", "a b", "a b"},
      {"\t a \t", "\t a \t", "a", "a"},
      {" \r\na\r\n ", "\r\na\r\n", "\r\na\r\n", "a"},
      {"\v\fx", "\v\fx", "\v\fx", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.spaces) << c.text;
    EXPECT_EQ(TrimBlanks(c.text), c.blanks) << c.text;
    EXPECT_EQ(TrimWhitespace(c.text), c.whitespace) << c.text;
  }
  // The lengths are given because a NUL would otherwise end each literal early.
  EXPECT_EQ(Trim(std::string_view(" \0a\0 ", 5), std::string_view(" \0", 2)), "a");
}

TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  // The punctuation sits directly beside the letter ranges in ASCII, which catches a range that is
  // off by one. The two high bytes differ by 0x20, as a letter's two cases do, yet must stay.
  const std::string text = "Ab-Z@[`{\xc4\xe4";
  EXPECT_EQ(AsciiLower(text), "ab-z@[`{\xc4\xe4");
  EXPECT_EQ(AsciiUpper(text), "AB-Z@[`{\xc4\xe4");
}

TEST(BaseNameTest, LastPartOfAPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.mdb", "c.mdb"},
      {"/x/folder/", "folder"},
      {"plain", "plain"},
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"dir//", "dir"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(BaseName(path), name) << path;
}

TEST(ReadWholeFileTest, BytesOrFalse) {
  testing::TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  testing::WriteFile(dir.path() + "/f", bytes);
  // Old text shows that a read replaces the string and does not append to it.
  std::string contents = "old";
  ASSERT_TRUE(ReadWholeFile(dir.path() + "/f", &contents));
  EXPECT_EQ(contents, bytes);
  EXPECT_FALSE(ReadWholeFile(dir.path() + "/none", &contents));
  EXPECT_FALSE(ReadWholeFile(dir.path(), &contents));  // a folder
  // Empty, larger than one read, and of no size known beforehand (/proc).
  for (const std::string& text : {std::string(), std::string(200000, 'x') + "end"}) {
    testing::WriteFile(dir.path() + "/g", text);
    ASSERT_TRUE(ReadWholeFile(dir.path() + "/g", &contents));
    EXPECT_EQ(contents, text);
  }
  // Files here report a size of zero, so a reader that relied on the size would return nothing.
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", &contents));
  EXPECT_NE(contents.find("VmRSS"), std::string::npos);
}

}  // namespace
}  // namespace veltro
