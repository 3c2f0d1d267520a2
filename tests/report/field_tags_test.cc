// FIELD tags filled from the current record.
#include <gtest/gtest.h>

#include "report/memory_recordset.h"
#include "report/report.h"

namespace veltro {
namespace {

using testing::MemoryRecordset;

TEST(FillFieldTagsTest, FillsEachColumnsTags) {
  MemoryRecordset set(
      {"City", "Note", "Empty", "Other"},
      {{"Paris", "a <FIELD NAME=\"Other\"> & <FIELD NAME=\"City\">", std::nullopt, "o"}});
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"plain text", "plain text"},
      {"<FIELD NAME=\"City\">,<field name=\"city\">", "Paris,Paris"},
      {"<FIELD NAME=\"<FIELD NAME=\"City\">\">", "<FIELD NAME=\"Paris\">"},
      {"<FIELD NAME=\"City\" >", "<FIELD NAME=\"City\" >"},
      {"<FIELD NAME=\"Unknown\">", "<FIELD NAME=\"Unknown\">"},
      // Null leaves the tag as written.
      {"[<FIELD NAME=\"Empty\">]", "[<FIELD NAME=\"Empty\">]"},
      // Values are escaped, so tags they hold are never filled again.
      {"<FIELD NAME=\"Note\">",
       "a &lt;FIELD NAME=&quot;Other&quot;&gt; &amp; &lt;FIELD NAME=&quot;City&quot;&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillFieldTags(c.text, set), c.result) << c.text;
  }
}

TEST(FillFieldTagsTest, SetsTheGroupValueFromTheExactColumn) {
  MemoryRecordset set({"Region", "Blank"}, {{"North & South", std::nullopt}});
  struct Case {
    std::string column;
    std::string value;
  } cases[] = {
      {"Region", "North & South"},  // the value itself, not its escaped form
      {"Blank", ""},                // Null gives empty text
      {"region", "unchanged"},      // case matters
      {"", "unchanged"},
  };
  for (const Case& c : cases) {
    std::string group = "unchanged";
    EXPECT_EQ(FillFieldTags("no tags", set, &c.column, &group), "no tags");
    EXPECT_EQ(group, c.value) << c.column;
  }
}

TEST(FillFieldTagsTest, ReadsNoValuesForATextWithoutTags) {
  MemoryRecordset set({"A", "B", "C"}, {{"1", "2", "3"}});
  FillFieldTags("nothing to fill", set);
  EXPECT_EQ(set.values_read(), 0);
}

}  // namespace
}  // namespace veltro
