// The output file's held lines: written after the lines that go ahead of
// them, read back in order, on a real file.
#include "cgi/output.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::ErrorOf;
using testing::ReadFile;
using testing::TempDir;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

uint64_t BytesOf(const std::vector<std::string>& lines) { return Joined(lines).size(); }

std::vector<std::string> HeldLines(size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    lines.push_back("<TR><TD>" + std::to_string(i) + "</TD>" + std::string(i % 90, 'x') + "</TR>");
  }
  return lines;
}

class HeldLinesTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.path() + "/response.out"; }

  TempDir dir_;
  const std::vector<std::string> before_ = {"Content-type: text/html", "", "<TABLE>"};
  const std::vector<std::string> ahead_ = {"<TH>Number: 123", "<TH>a", "<TH>b"};
};

TEST_F(HeldLinesTest, LinesPutAheadReadBackInOrder) {
  // No held line, a few (held in memory), more than memory holds (held in
  // the file), and more than the gap (the move takes several chunks).
  for (size_t count : {0u, 3u, 5000u, 40000u}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> held = HeldLines(count);
    OutputFile out;
    out.Open(Path());
    for (const std::string& line : before_) out.WriteOutputLine(line);
    ASSERT_TRUE(out.HoldBack(BytesOf(ahead_) - 2, BytesOf(ahead_) + 18));
    for (const std::string& line : held) out.WriteOutputLine(line);
    out.PutAhead(ahead_);
    out.WriteOutputLine("</TABLE>");
    out.Close();

    std::vector<std::string> all = before_;
    all.insert(all.end(), ahead_.begin(), ahead_.end());
    all.insert(all.end(), held.begin(), held.end());
    all.push_back("</TABLE>");
    const std::string expected = Joined(all);
    const std::string text = ReadFile(Path());
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
    struct stat info;
    ASSERT_EQ(stat(Path().c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), expected.size());
  }
}

TEST_F(HeldLinesTest, TheByteBoundCountsTheLinesAheadAsOnePageInOrder) {
  const std::vector<std::string> held = HeldLines(50);
  const uint64_t whole = BytesOf(before_) + BytesOf(ahead_) + BytesOf(held);
  // What the page takes in order decides: the bound is met at exactly its
  // size and missed one byte below it; held lines that, with the least the
  // lines ahead will take, pass the bound stop at once.
  struct Case {
    uint64_t bound;
    uint64_t least_ahead;
    int error;
    bool stops_while_held;
  };
  for (const Case& c :
       {Case{whole, BytesOf(ahead_), 0, false}, Case{whole - 1, 1, kErrOutputBound, false},
        Case{whole - 1, BytesOf(ahead_), kErrOutputBound, true}}) {
    SCOPED_TRACE(c.bound);
    SCOPED_TRACE(c.least_ahead);
    OutputFile out;
    out.Open(Path());
    out.SetByteBound(c.bound);
    for (const std::string& line : before_) out.WriteOutputLine(line);
    ASSERT_TRUE(out.HoldBack(c.least_ahead, BytesOf(ahead_)));
    const int while_held = ErrorOf([&] {
      for (const std::string& line : held) out.WriteOutputLine(line);
    });
    EXPECT_EQ(while_held, c.stops_while_held ? c.error : 0);
    if (while_held == 0) {
      EXPECT_EQ(ErrorOf([&] { out.PutAhead(ahead_); }), c.error);
    }
    if (c.error == 0) {
      out.Close();
      EXPECT_EQ(ReadFile(Path()).size(), whole);
      continue;
    }
    // The error page then takes the whole file.
    out.Discard();
    out.WriteOutputLine("error page");
    out.Close();
    EXPECT_EQ(ReadFile(Path()), "error page\r\n");
  }
}

TEST_F(HeldLinesTest, AnOutputThatCannotSeekHoldsNothing) {
  OutputFile out;
  out.Open("/dev/null");
  EXPECT_FALSE(out.HoldBack(10, 20));
  // Put ahead without a hold, the lines are simply written.
  EXPECT_EQ(ErrorOf([&] { out.PutAhead(ahead_); }), 0);
  out.Close();
}

}  // namespace
}  // namespace veltro
