// Record-number tags and conditional blocks.
#include <gtest/gtest.h>

#include <string>

#include "base/gateway_error.h"
#include "cgi/cgi.h"
#include "html/html.h"
#include "report/report.h"

namespace veltro {
namespace {

std::string If(const std::string& a, const std::string& op, const std::string& b) {
  return "<IF OPERAND1=\"" + a + "\" OPERAND2=\"" + b + "\" OPERATOR=\"" + op + "\">";
}

TEST(ResolveReportTagsTest, RecordNumberTags) {
  struct Case {
    const char* text;
    int64_t current, total;
    const char* result;
  } cases[] = {
      {"no tags at all", 3, 9, "no tags at all"},
      {"<CurrentRecordNumber> of <TotalRecordNumber>", 3, 9, "3 of 9"},
      {"<currentrecordnumber>,<CURRENTRECORDNUMBER>", 40000, 1, "40000,40000"},
      {"<TotalRecordNumber", 1, 2, "<TotalRecordNumber"},
      // An empty result: no current record.
      {"<CurrentRecordNumber>/<TotalRecordNumber>", 0, 0, "0/0"},
      {"<<TotalRecordNumber>>", 1, 100000, "<100000>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveReportTags(c.text, c.current, c.total), c.result) << c.text;
  }
}

TEST(ResolveReportTagsTest, ConditionalBlocks) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {If("a", "=", "a") + "yes<ELSE>no</IF>", "yes"},
      {If("a", "<>", "a") + "yes<ELSE>no</IF>", "no"},
      {"[" + If("a", "<>", "a") + "gone</IF>]", "[]"},
      {"[" + If("a", "=", "a") + "kept</IF>]", "[kept]"},
      // Text comparison by byte code, case significant.
      {If("10", "<", "9") + "T<ELSE>F</IF>", "T"},
      {If("B", "<", "a") + "T<ELSE>F</IF>", "T"},
      {If("9", "<", "9.0") + "T<ELSE>F</IF>", "T"},
      {If("b", ">", "a") + "T<ELSE>F</IF>", "T"},
      {If("a", "<=", "a") + "T<ELSE>F</IF>", "T"},
      {If("b", "<=", "a") + "T<ELSE>F</IF>", "F"},
      {If("a", ">=", "b") + "T<ELSE>F</IF>", "F"},
      {If("\xC3\xA9", ">", "z") + "T<ELSE>F</IF>", "T"},
      // Unknown operators are false.
      {If("a", "==", "a") + "T<ELSE>F</IF>", "F"},
      {If("a", "EQ", "a") + "T<ELSE>F</IF>", "F"},
      // Operands and operator are trimmed.
      {If(" x ", " = ", "x") + "T<ELSE>F</IF>", "T"},
      // An empty operand is empty.
      {If("", "=", "") + "T<ELSE>F</IF>", "T"},
      {If("", "=", "x") + "T<ELSE>F</IF>", "F"},
      // Escaped values compare as themselves.
      {If("&#39;A&amp;B&#39;", "=", "'A&B'") + "T<ELSE>F</IF>", "T"},
      {If("a", "&lt;", "b") + "T<ELSE>F</IF>", "T"},
      // Tags in any case, spread over lines.
      {"<if operand1=\"a\" operand2=\"a\" operator=\"=\">\ryes\r<else>\rno\r</if>", "\ryes\r"},
      {"<IF OPERATOR=\"=\" OPERAND2=\"a\" OPERAND1=\"a\">T</IF>", "T"},
      {"<IF  OPERAND1=\"a\" OPERAND2=\"a\" OPERATOR=\"=\" >T</IF>", "T"},
      // Two blocks, and an ELSE after the first block's end.
      {If("a", "=", "a") + "1</IF>-" + If("a", "=", "b") + "2<ELSE>3</IF>", "1-3"},
      {If("a", "=", "b") + "1</IF><ELSE>2", "<ELSE>2"},
      // A block inside the chosen branch is resolved in its turn; the first
      // </IF> ends the outer block.
      {If("a", "=", "a") + If("b", "=", "b") + "in</IF>out</IF>", "inout"},
      // A block made by joining head and branch is resolved too.
      {"<" + If("a", "=", "a") + "IF OPERAND1=\"q\" OPERAND2=\"q\" OPERATOR=\"=\">x</IF></IF>",
       "x"},
      // A Null FIELD tag left in an operand reads up to its first quote.
      {"<IF OPERAND1=\"<FIELD NAME=\"x\">\" OPERAND2=\"<FIELD NAME=\" OPERATOR=\"=\">T</IF>", "T"},
      // Numbers go in before the blocks are compared.
      {If("<CurrentRecordNumber>", "=", "7") + "seven</IF>", "seven"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveReportTags(c.text, 7, 9), c.result) << c.text;
  }
}

// The block as the error page shows it: after the message, before the number.
std::string ShownDetail(const GatewayError& e) {
  const std::string message = ErrorMessage(e);
  const std::string before = "conditional statement: ", after = " (error #9019)";
  const size_t start = message.find(before);
  if (start == std::string::npos || message.size() < start + before.size() + after.size()) {
    return message;
  }
  return message.substr(start + before.size(),
                        message.size() - after.size() - start - before.size());
}

TEST(ResolveReportTagsTest, UnresolvableBlocksRaise9019QuotingTheBlock) {
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      {"head " + If("a", "=", "a") + "no end", HtmlEscape(If("a", "=", "a") + "no end")},
      {"<IF OPERAND1=\"a\" OPERAND2=\"a\" OPERATOR=\"=>x</IF>", ""},
      {"<IF OPERAND1=\"a\" OPERATOR=\"=\">x</IF>", ""},
      {"<IF OPERAND1=\"a\" OPERAND2=\"a\">x</IF>", ""},
      {"<IF OPERAND1=\"a\" OPERAND2=\"a\" OPERATOR=\"=\" yes</IF>", ""},
      {"<IF OPERAND1=\"a\" OPERAND2=\"a\" OPERATOR=\"=\"", ""},
      // The missing attribute is not borrowed from the next block.
      {"<IF OPERAND1=\"a\" OPERATOR=\"=\">x</IF>" + If("b", "=", "b") + "y</IF>",
       HtmlEscape("<IF OPERAND1=\"a\" OPERATOR=\"=\">x</IF>")},
      {"<IF >x</IF>", "&lt;IF &gt;x&lt;/IF&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ResolveReportTags(c.text, 1, 1);
      ADD_FAILURE() << "resolved";
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), kErrConditional);
      const std::string shown = ShownDetail(e);
      if (!c.detail.empty()) {
        EXPECT_EQ(shown, c.detail);
      }
      EXPECT_EQ(shown.find('<'), std::string::npos);
    }
  }
}

TEST(ResolveReportTagsTest, ErrorDetailQuotesAtMost200Characters) {
  std::string block = If("a", "=", "a") + std::string(1000, 'x');
  try {
    ResolveReportTags(block, 1, 1);
    ADD_FAILURE() << "resolved";
  } catch (const GatewayError& e) {
    EXPECT_EQ(ShownDetail(e), HtmlEscape(block.substr(0, 200)));
  }
}

TEST(ResolveReportTagsTest, ManyBlocksInALargeSectionResolveInOnePass) {
  // 40,000 blocks in about 1.5 MB: resolving block by block from the start
  // of the whole text again would not end in any reasonable time.
  std::string text, expected;
  for (int i = 0; i < 40000; ++i) {
    text += If(std::to_string(i % 3), "=", "1") + "one<ELSE>other</IF>\r";
    expected += (i % 3 == 1) ? "one\r" : "other\r";
  }
  EXPECT_EQ(ResolveReportTags(text, 1, 1), expected);
}

}  // namespace
}  // namespace veltro
