// Report file readers: sections, the group column, the listing and COOKIEn tags.
#include <gtest/gtest.h>

#include <functional>

#include "base/gateway_error.h"
#include "platform/platform.h"
#include "report/report.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::ErrorOf;

TEST(ReadReportSectionTest, ReadsBodiesAndRefusesIncompleteSections) {
  struct Case {
    const char* file;
    const char* section;
    const char* text;  // nullptr: 9011
  } cases[] = {
      {"<RECORD>\n</RECORD>\n", "RECORD", ""},
      {"<RECORD>\na\nb\n</RECORD>\n", "RECORD", "\ra\rb"},
      // Windows line ends: the CR is not part of the line.
      {"<RECORD>\r\na\r\n</RECORD>\r\n", "RECORD", "\ra"},
      // Text around the tags on their own lines is not read.
      {"x<RECORD>y\nbody\nz</RECORD>w\n", "RECORD", "\rbody"},
      // Attributes after a blank.
      {"<GROUPHEADER NAME=\"A\">\nh\n</GROUPHEADER>\n", "GROUPHEADER", "\rh"},
      // RECORDHEADER is no start of RECORD, and </RECORDHEADER> no end of it.
      {"<RECORDHEADER>\nh\n</RECORDHEADER>\n<RECORD>\nr\n</RECORD>\n", "RECORD", "\rr"},
      {"<RECORD>\nr\n</RECORDHEADER>\n</RECORD>\n", "RECORD", "\rr\r</RECORDHEADER>"},
      // Start and end on one line: the end is sought from the next line on.
      {"<RECORD></RECORD>\nx\n</RECORD>\n", "RECORD", "\rx"},
      {"<RECORD></RECORD>\n", "RECORD", nullptr},
      // The first section counts.
      {"<RECORD>\n1\n</RECORD>\n<RECORD>\n2\n</RECORD>\n", "RECORD", "\r1"},
      // Exact case.
      {"<Record>\nx\n</Record>\n", "RECORD", nullptr},
      {"<RECORD>\nx\n", "RECORD", nullptr},
      {"", "RECORD", nullptr},
      // Bytes pass unchanged.
      {"<RECORD>\n\xC3\xA9\x01\xFF\n</RECORD>\n", "RECORD", "\r\xC3\xA9\x01\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReportLines lines = SplitLines(c.file);
    if (c.text == nullptr) {
      EXPECT_EQ(ErrorOf([&] { ReadReportSection(lines, c.section); }), kErrReportSection);
    } else {
      EXPECT_EQ(ReadReportSection(lines, c.section), c.text);
    }
  }
}

TEST(ReadReportSectionTest, LargeSectionIsReadWhole) {
  ReportLines lines = {"<RECORD>"};
  for (int i = 0; i < 20000; ++i) lines.push_back(std::string(50, 'x'));
  lines.push_back("</RECORD>");
  EXPECT_EQ(ReadReportSection(lines, "RECORD").size(), 20000u * 51);
}

TEST(ReadGroupFieldNameTest, ReadsTheNameAttribute) {
  struct Case {
    const char* file;
    const char* name;  // nullptr: error `error`
    int error;
  } cases[] = {
      {"<GROUPHEADER NAME=\"Region\">\n</GROUPHEADER>", "Region", 0},
      {"<GROUPHEADER NAME=\"\">\n</GROUPHEADER>", "", 0},
      {"<GROUPHEADER NAME=\"Two Words\" X=\"y\">", "Two Words", 0},
      // The first line holding the word counts, even above the section.
      {"<P>GROUPHEADER NAME=\"Other\"</P>\n<GROUPHEADER NAME=\"Region\">", "Other", 0},
      {"<GROUPHEADER>\n</GROUPHEADER>", nullptr, kErrInvalidArgument},
      {"<GROUPHEADER NAME=\"Region>\n</GROUPHEADER>", nullptr, kErrInvalidArgument},
      {"<GROUPHEADER NAME=", nullptr, kErrInvalidArgument},
      {"<RECORD>\n</RECORD>", nullptr, kErrReportSection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReportLines lines = SplitLines(c.file);
    if (c.name == nullptr) {
      EXPECT_EQ(ErrorOf([&] { ReadGroupFieldName(lines); }), c.error);
    } else {
      EXPECT_EQ(ReadGroupFieldName(lines), c.name);
    }
  }
}

TEST(ListReportFilesTest, ListsRptFilesAndMatchesNamesWithCaseIgnored) {
  testing::TempDir dir;
  EXPECT_EQ(ListReportFiles(dir.path()), ";");
  EXPECT_EQ(ListReportFiles(dir.path() + "/missing"), ";");
  EXPECT_FALSE(IsListedReport(";", "Orders"));

  testing::WriteFile(dir.path() + "/orders.rpt", "");
  testing::WriteFile(dir.path() + "/Sales.RPT", "");
  testing::WriteFile(dir.path() + "/notes.txt", "");
  testing::WriteFile(dir.path() + "/rpt", "");
  testing::MakeDirs(dir.path() + "/folder.rpt");
  std::string list = ListReportFiles(dir.path());
  EXPECT_TRUE(list == "orders.rpt;Sales.RPT;" || list == "Sales.RPT;orders.rpt;") << list;

  struct Case {
    const char* name;
    bool listed;
  } cases[] = {
      {"orders", true},
      {"ORDERS", true},
      {"Sales", true},
      {"sales", true},
      {"notes", false},
      {"", false},
      // Names that would leave the folder are never looked up.
      {"../orders", false},
      {"a/orders", false},
      {"a\\orders", false},
      {"c:orders", false},
      {"..", false},
      {"orders..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsListedReport(list, c.name), c.listed) << c.name;
  }
}

TEST(ApplyCookiesTest, ReplacesTheFirstTagOfEachGapFreeCookie) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* text;
    const char* result;
  } cases[] = {
      {{}, "a<COOKIE0>b", "a<COOKIE0>b"},
      {{{"COOKIE0", "x"}}, "a<COOKIE0>b", "axb"},
      {{{"COOKIE0", "x"}}, "<cookie0>", "x"},
      // Only the first occurrence.
      {{{"COOKIE0", "x"}}, "<COOKIE0><COOKIE0>", "x<COOKIE0>"},
      // A gap ends the numbering.
      {{{"COOKIE0", "x"}, {"COOKIE2", "z"}}, "<COOKIE0><COOKIE1><COOKIE2>", "x<COOKIE1><COOKIE2>"},
      // COOKIE1 is not mistaken for the start of COOKIE10.
      {{{"COOKIE0", "a"}, {"COOKIE1", "b"}}, "<COOKIE10><COOKIE1>", "<COOKIE10>b"},
      // Values are escaped as they go into the page.
      {{{"COOKIE0", "<b>\"Tom\" & Co</b>"}},
       "<COOKIE0>",
       "&lt;b&gt;&quot;Tom&quot; &amp; Co&lt;/b&gt;"},
      // A value holding a tag is not filled again.
      {{{"COOKIE0", "<COOKIE1>"}, {"COOKIE1", "y"}}, "<COOKIE0>", "&lt;COOKIE1&gt;"},
      // Repeated fields arrive joined by ";".
      {{{"COOKIE0", "a"}, {"COOKIE0_1", "b"}}, "<COOKIE0>", "a;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FormFieldTable form;
    for (const auto& [name, value] : c.fields) form.Add(name, value);
    EXPECT_EQ(ApplyCookies(form, c.text), c.result);
  }
}

TEST(ApplyCookiesTest, RawValuesForTheGroupColumnName) {
  FormFieldTable form;
  form.Add("COOKIE0", "A&B");
  EXPECT_EQ(ApplyCookies(form, "<COOKIE0>", CookieValues::kRaw), "A&B");
}

}  // namespace
}  // namespace veltro
