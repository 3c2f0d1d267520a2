// RenderReport: report files on disk rendered from record sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/gateway_error.h"
#include "html/html.h"
#include "report/memory_recordset.h"
#include "report/report.h"
#include "report/report_records.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Row;

// The example report of a result grouped by Region.
const char kOrdersReport[] =
    "<REPORTHEADER>\r\n"
    "<HTML><HEAD><TITLE>Orders</TITLE></HEAD><BODY><H1>Orders</H1>\r\n"
    "</REPORTHEADER>\r\n"
    "<GROUPHEADER NAME=\"Region\">\r\n"
    "<H2><FIELD NAME=\"Region\"></H2><UL>\r\n"
    "</GROUPHEADER>\r\n"
    "<RECORDHEADER>\r\n"
    "</RECORDHEADER>\r\n"
    "<RECORD>\r\n"
    "<LI><FIELD NAME=\"Customer\">\r\n"
    "</RECORD>\r\n"
    "<RECORDFOOTER>\r\n"
    "</RECORDFOOTER>\r\n"
    "<GROUPFOOTER>\r\n"
    "</UL>\r\n"
    "</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n"
    "<P>Records: <TotalRecordNumber></P></BODY></HTML>\r\n"
    "</REPORTFOOTER>\r\n";

const char kTableOpen[] = "<TABLE NOBORDER CELLSPACING=0 CELLPADDING=0><TR>";
const char kTableClose[] = "</TR></TABLE>";

class RenderReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/";
    testing::MakeDirs(root_ + "shop/rpts");
    request_.out = &out_;
    request_.gateway.VELTRONAME = "/cgi-bin/veltro";
  }

  void WriteReport(const std::string& file_name, const std::string& text) {
    testing::WriteFile(root_ + "shop/rpts/" + file_name, text);
  }
  void Field(const std::string& name, const std::string& value) {
    request_.cgi.form.Add(name, value);
  }

  // The lines written by rendering `report` from `records`.
  std::vector<std::string> Render(db::Recordset& records, const std::string& report = "Orders") {
    out_.clear();
    RenderReport(request_, root_, "shop", "ACCESS", "Order list", report, records);
    return testing::ResponseLines(out_.text());
  }
  int RenderError(db::Recordset& records, const std::string& report = "Orders") {
    try {
      Render(records, report);
    } catch (const GatewayError& e) {
      return e.number();
    }
    return 0;
  }

  testing::TempDir dir_;
  std::string root_;
  Request request_;
  StringOutput out_;
  testing::ReportRecords records_;
};

TEST_F(RenderReportTest, ExampleReportGroupsRecords) {
  WriteReport("Orders.rpt", kOrdersReport);
  auto set = records_.Make({"Region", "Customer"},
                           {{"East", "Ann"}, {"East", "Bob & Co"}, {"West", "<Cid>"}});
  std::vector<std::string> expected = {
      "\r<HTML><HEAD><TITLE>Orders</TITLE></HEAD><BODY><H1>Orders</H1>",
      "\r<H2>East</H2><UL>",
      "",
      "\r<LI>Ann",
      "",
      "",
      "\r<LI>Bob &amp; Co",
      "",
      "\r</UL>",
      "\r<H2>West</H2><UL>",
      "",
      "\r<LI>&lt;Cid&gt;",
      "",
      "\r</UL>",
      "\r<P>Records: 3</P>",
      kTableOpen,
      kTableClose};
  EXPECT_EQ(Render(*set), expected);
  // The set is left on its first record.
  EXPECT_EQ(set->AbsolutePosition(), 0);
}

TEST_F(RenderReportTest, EmptyResult) {
  WriteReport("Orders.rpt",
              "<REPORTHEADER>\n[<FIELD NAME=\"Region\"> <CurrentRecordNumber>/"
              "<TotalRecordNumber>]\n</REPORTHEADER>\n"
              "<GROUPHEADER NAME=\"Region\">\ngh\n</GROUPHEADER>\n"
              "<RECORDHEADER>\n</RECORDHEADER>\n<RECORD>\nr\n</RECORD>\n"
              "<RECORDFOOTER>\n</RECORDFOOTER>\n<GROUPFOOTER>\ngf\n</GROUPFOOTER>\n"
              "<REPORTFOOTER>\nend\n</REPORTFOOTER>\n");
  Field("STARTREC", "7");
  Field("MAXREC", "0");
  auto set = records_.Make({"Region"}, {});
  std::vector<std::string> expected = {"\r[<FIELD NAME=\"Region\"> 0/0]",
                                       "\rgh",
                                       "<FONT size=+1>No records found!</FONT>",
                                       "\rgf",
                                       "\rend",
                                       kTableOpen,
                                       kTableClose};
  EXPECT_EQ(Render(*set), expected);
}

TEST_F(RenderReportTest, PageInsideTheResult) {
  // Every section shows which record filled it.
  WriteReport("Orders.rpt",
              "<REPORTHEADER>\nRH <FIELD NAME=\"N\"> <CurrentRecordNumber>\n</REPORTHEADER>\n"
              "<GROUPHEADER NAME=\"G\">\nGH <FIELD NAME=\"N\">\n</GROUPHEADER>\n"
              "<RECORDHEADER>\n</RECORDHEADER>\n"
              "<RECORD>\nR <FIELD NAME=\"N\"> <CurrentRecordNumber>/<TotalRecordNumber>\n"
              "</RECORD>\n<RECORDFOOTER>\n</RECORDFOOTER>\n"
              "<GROUPFOOTER>\nGF <FIELD NAME=\"N\"> <CurrentRecordNumber>\n</GROUPFOOTER>\n"
              "<REPORTFOOTER>\nRF <FIELD NAME=\"N\"></body>\n</BODY>cut\n</REPORTFOOTER>\n");
  Field("STARTREC", "3");
  Field("MAXREC", "4.5");  // rounds to 4
  auto set = records_.Make(
      {"N", "G"}, {{"1", "a"}, {"2", "a"}, {"3", "a"}, {"4", "b"}, {"5", "b"}, {"6", "b"}});
  std::vector<std::string> lines = Render(*set);
  std::vector<std::string> expected = {
      "\rRH 3 3",
      // A page after record 1 opens with a footer and a header, though record
      // 3 continues record 2's group.
      "\rGF 3 3",
      "\rGH 3",
      "",
      "\rR 3 3/6",
      "",
      "\rGF 4 4",
      "\rGH 4",
      "",
      "\rR 4 4/6",
      "",
      // Closing footer: the result's last record; report footer: its first.
      "\rGF 6 6",
      "\rRF 1</body>\r",
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_EQ(set->AbsolutePosition(), 0);
  EXPECT_NE(out_.text().find("NAME=\"STARTREC\" VALUE=\"1\""), std::string::npos);
  EXPECT_NE(out_.text().find("NAME=\"STARTREC\" VALUE=\"5\""), std::string::npos);
}

TEST_F(RenderReportTest, GroupValuesAndCookies) {
  WriteReport("Orders.rpt",
              "<REPORTHEADER>\n<COOKIE0>\n</REPORTHEADER>\n"
              "<GROUPHEADER NAME=\"<COOKIE1>\">\nGH <FIELD NAME=\"A&B\">\n</GROUPHEADER>\n"
              "<RECORDHEADER>\n</RECORDHEADER>\n<RECORD>\nR\n</RECORD>\n"
              "<RECORDFOOTER>\n</RECORDFOOTER>\n"
              "<GROUPFOOTER>\nGF <COOKIE0> <COOKIE0>\n</GROUPFOOTER>\n"
              "<REPORTFOOTER>\n</REPORTFOOTER>\n");
  Field("COOKIE0", "<i>");
  Field("COOKIE1", "A&B");  // the group column's name, put in as sent
  // A first group value of a single blank writes no header before it.
  auto set = records_.Make({"A&B"}, {{" "}, {" "}, {"x"}, {std::nullopt}});
  std::vector<std::string> expected = {
      "\r&lt;i&gt;", "", "\rR", "", "", "\rR", "",
      // Inside the page the footer gets a second cookie pass.
      "\rGF &lt;i&gt; &lt;i&gt;", "\rGH x", "", "\rR", "",
      // Null reads as the empty group value: a new group, its tag unfilled.
      "\rGF &lt;i&gt; &lt;i&gt;", "\rGH <FIELD NAME=\"A&B\">", "", "\rR", "",
      "\rGF &lt;i&gt; <COOKIE0>", "", kTableOpen, kTableClose};
  EXPECT_EQ(Render(*set), expected);
}

TEST_F(RenderReportTest, ReportNamesFoundWithCaseIgnoredAndNeverOutsideTheFolder) {
  WriteReport("orders.rpt", kOrdersReport);
  testing::WriteFile(root_ + "shop/secret.rpt", kOrdersReport);
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"ORDERS", true},     {"Orders", true}, {"Sales", false},
               {"../secret", false}, {"", false},      {"<b>x</b>", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = records_.Make({"Region", "Customer"}, {{"East", "Ann"}});
    std::vector<std::string> lines = Render(*set, c.name);
    if (c.found) {
      EXPECT_GT(lines.size(), 3u);
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"Could NOT find the selected report: " +
                                                HtmlEscape(c.name)});
      EXPECT_EQ(set->AbsolutePosition(), 0);
    }
  }
}

TEST_F(RenderReportTest, FolderAndFileFoundWithCaseIgnored) {
  testing::RemoveTree(root_ + "shop/rpts");
  testing::MakeDirs(root_ + "shop/RPTS");
  testing::WriteFile(root_ + "shop/RPTS/ORDERS.RPT", kOrdersReport);
  auto set = records_.Make({"Region", "Customer"}, {{"East", "Ann"}});
  std::vector<std::string> lines = Render(*set, "orders");
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[3], "\r<LI>Ann");
}

TEST_F(RenderReportTest, ListedNameWithoutItsOwnFileIsFileNotFound) {
  WriteReport("Orders2.rpt", kOrdersReport);
  auto set = records_.Make({"Region", "Customer"}, {{"East", "Ann"}});
  EXPECT_EQ(RenderError(*set, "Orders"), kErrFileNotFound);
}

TEST_F(RenderReportTest, BadTemplatesEndInTheirError) {
  const std::string kRest =
      "<RECORDHEADER>\n</RECORDHEADER>\n<RECORD>\n</RECORD>\n"
      "<RECORDFOOTER>\n</RECORDFOOTER>\n<GROUPFOOTER>\n</GROUPFOOTER>\n";
  const std::string kEnds = "<REPORTHEADER>\n</REPORTHEADER>\n<REPORTFOOTER>\n</REPORTFOOTER>\n";
  const std::string kGroup = "<GROUPHEADER NAME=\"Region\">\n</GROUPHEADER>\n";
  struct Case {
    const char* what;
    std::string file;
    int error;
  } cases[] = {
      {"no sections", "", kErrReportSection},
      {"binary bytes", std::string("\0\xFF\x01<RECORD\x00>\n", 13), kErrReportSection},
      {"no RECORD", kEnds + kGroup + "<RECORDHEADER>\n</RECORDHEADER>\n", kErrReportSection},
      {"unclosed GROUPFOOTER", kEnds + kGroup + "<GROUPFOOTER>\n", kErrReportSection},
      {"no REPORTFOOTER", "<REPORTHEADER>\n</REPORTHEADER>\n" + kGroup + kRest, kErrReportSection},
      {"GROUPHEADER without NAME", kEnds + "<GROUPHEADER>\n</GROUPHEADER>\n" + kRest,
       kErrInvalidArgument},
      {"IF without end",
       "<REPORTHEADER>\n<IF OPERAND1=\"a\" OPERAND2=\"a\" OPERATOR=\"=\">x\n"
       "</REPORTHEADER>\n<REPORTFOOTER>\n</REPORTFOOTER>\n" +
           kGroup + kRest,
       kErrConditional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteReport("Orders.rpt", c.file);
    auto set = records_.Make({"Region", "Customer"}, {{"East", "Ann"}});
    EXPECT_EQ(RenderError(*set), c.error);
  }
}

TEST_F(RenderReportTest, MegabyteSectionAndBinaryBytesPassThrough) {
  std::string big(1 << 20, 'x');
  std::string binary("\x01\x7F\xFF\xC3\xA9", 5);
  WriteReport("Orders.rpt",
              "<REPORTHEADER>\n" + big +
                  "\n</REPORTHEADER>\n"
                  "<GROUPHEADER NAME=\"\">\n</GROUPHEADER>\n"
                  "<RECORDHEADER>\n</RECORDHEADER>\n<RECORD>\n" +
                  binary +
                  "<FIELD NAME=\"Customer\">\n</RECORD>\n<RECORDFOOTER>\n</RECORDFOOTER>\n"
                  "<GROUPFOOTER>\n</GROUPFOOTER>\n<REPORTFOOTER>\n</REPORTFOOTER>\n");
  auto set = records_.Make({"Region", "Customer"}, {{"East", "\xE2\x82\xAC"}});
  std::vector<std::string> lines = Render(*set);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\r" + big);
  EXPECT_EQ(lines[3], "\r" + binary + "\xE2\x82\xAC");
}

TEST_F(RenderReportTest, StartAndMaxErrorsComeBeforeAnyOutput) {
  WriteReport("Orders.rpt", kOrdersReport);
  struct Case {
    const char* start;
    const char* max;
    int error;
  } cases[] = {{"0", "5", kErrStartRec},
               {"3", "5", kErrStartRec},
               {"1", "0", kErrMaxRec},
               {"1", "99999999999", kErrMaxRec}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "/" + c.max);
    request_.cgi.form = FormFieldTable();
    Field("STARTREC", c.start);
    Field("MAXREC", c.max);
    auto set = records_.Make({"Region", "Customer"}, {{"East", "Ann"}, {"West", "Bob"}});
    EXPECT_EQ(RenderError(*set), c.error);
    EXPECT_EQ(out_.text(), "");
  }
}

TEST(RenderReportCostTest, APageOfALargeResultReadsOnlyItsOwnRows) {
  testing::TempDir dir;
  testing::MakeDirs(dir.path() + "/shop/rpts");
  testing::WriteFile(dir.path() + "/shop/rpts/Orders.rpt", kOrdersReport);
  std::vector<Row> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back({"R" + std::to_string(i / 100), "C"});
  testing::MemoryRecordset set({"Region", "Customer"}, std::move(rows));
  Request request;
  StringOutput out;
  request.out = &out;
  request.cgi.form.Add("STARTREC", "40001");
  request.cgi.form.Add("MAXREC", "40010");
  RenderReport(request, dir.path() + "/", "shop", "ACCESS", "q", "Orders", set);
  // Rows passed are moved over once each way, and only the page is read.
  EXPECT_LE(set.moves(), 100000 + 40010 + 3);
  EXPECT_LE(set.values_read(), 10 * 2 * 6);
  EXPECT_NE(out.text().find("NAME=\"STARTREC\" VALUE=\"40011\""), std::string::npos);
  EXPECT_NE(out.text().find("Records: 100000"), std::string::npos);
}

}  // namespace
}  // namespace veltro
