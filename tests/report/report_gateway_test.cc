// Report pages through the real binary: a query request names a report file
// of the database, and the page's Next and Previous forms post back the
// neighbouring pages.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "html/html.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;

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
    "<LI><CurrentRecordNumber> <FIELD NAME=\"Customer\">"
    "<IF OPERAND1=\"<FIELD NAME=\"Customer\">\" OPERAND2=\"A & <B>\" OPERATOR=\"=\"> "
    "(first)</IF>\r\n"
    "</RECORD>\r\n"
    "<RECORDFOOTER>\r\n"
    "</RECORDFOOTER>\r\n"
    "<GROUPFOOTER>\r\n"
    "</UL>\r\n"
    "</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n"
    "<P>Records: <TotalRecordNumber> for <COOKIE0></P></BODY></HTML>\r\n"
    "</REPORTFOOTER>\r\n";

class ReportGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder =
        site_.AddDatabase("shop", "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::MakeDirs(folder + "/rpts");
    testing::WriteFile(folder + "/rpts/Orders.rpt", kOrdersReport);
    // 25 orders in three regions; the first customer's name needs escaping.
    std::string sql = "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Region TEXT, Customer TEXT);";
    for (int i = 1; i <= 25; ++i) {
      sql += "INSERT INTO Orders VALUES (" + std::to_string(i) + ", 'R" +
             std::to_string((i - 1) / 10) + "', '" +
             (i == 1 ? "A & <B>" : "C" + std::to_string(i)) + "');";
    }
    testing::ExecSql(site_.DatabaseFile("shop"), sql);
  }

  std::string Page(const Fields& more) {
    Fields fields = {
        {"DBACTION", "Query"},   {"QUERYNAME", "All orders"}, {"REPORTNAME", "orders"},
        {"FIELDS0", "Region, "}, {"FIELDS1", "Customer"},     {"FROM0", "Orders"},
        {"WHERE0", "ID GTE 1"},  {"ORDERBY0", "ID"},          {"COOKIE0", "Tom & \"Co\""}};
    fields.insert(fields.end(), more.begin(), more.end());
    return site_.Run(GatewaySite::Form("shop", fields)).output;
  }

  // The fields the browser posts for the form whose button starts with `word`.
  static Fields PressButton(const std::string& page, const std::string& word) {
    const size_t button = page.find("<INPUT TYPE=submit VALUE=\"" + word);
    const size_t form = page.rfind("<TD><FORM", button);
    EXPECT_NE(button, std::string::npos) << word;
    Fields fields;
    if (button == std::string::npos || form == std::string::npos) return fields;
    const std::string html = page.substr(form, button - form);
    const std::regex hidden("NAME=\"([^\"]*)\" VALUE=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), hidden), end; it != end; ++it) {
      fields.push_back({(*it)[1], HtmlUnescape((*it)[2].str())});
    }
    return fields;
  }

  GatewaySite site_;
};

TEST_F(ReportGatewayTest, FirstPageAndTheNeighbouringPages) {
  const std::string first = Page({{"STARTREC", "1"}, {"MAXREC", "10"}});
  ASSERT_EQ(first.rfind("Content-type: text/html\r\nX-Script-name: veltro\r\n\r\n"
                        "\r<HTML><HEAD><TITLE>Orders</TITLE></HEAD><BODY><H1>Orders</H1>\r\n"
                        "\r<H2>R0</H2><UL>\r\n\r\n"
                        "\r<LI>1 A &amp; &lt;B&gt; (first)\r\n\r\n\r\n"
                        "\r<LI>2 C2\r\n",
                        0),
            0u)
      << first;
  EXPECT_NE(first.find("\r<LI>10 C10\r\n\r\n\r</UL>\r\n"
                       "\r<P>Records: 25 for Tom &amp; &quot;Co&quot;</P>\r\n"
                       "<TABLE NOBORDER CELLSPACING=0 CELLPADDING=0><TR>\r\n"
                       "<TD><FORM ACTION=\"/cgi-bin/veltro\" METHOD=POST>\r\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("Previous ("), std::string::npos);
  EXPECT_EQ(first.find("C11"), std::string::npos);

  // Next: records 11 to 20 of the same query, with both buttons.
  const std::string second = site_.Run(PressButton(first, "Next (10)")).output;
  EXPECT_NE(second.find("\r<H2>R1</H2><UL>\r\n\r\n\r<LI>11 C11\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("\r<LI>20 C20\r\n"), std::string::npos);
  EXPECT_EQ(second.find("C21"), std::string::npos);
  EXPECT_NE(second.find("Records: 25 for Tom &amp; &quot;Co&quot;"), std::string::npos);

  // Next again: the last five, and only a Previous button; then back.
  const std::string third = site_.Run(PressButton(second, "Next (10)")).output;
  EXPECT_NE(third.find("\r<LI>25 C25\r\n"), std::string::npos) << third;
  EXPECT_EQ(third.find("Next ("), std::string::npos);
  const std::string back = site_.Run(PressButton(third, "Previous (10)")).output;
  EXPECT_EQ(back, second);
}

TEST_F(ReportGatewayTest, ErrorsEndInTheErrorPage) {
  struct Case {
    Fields fields;
    std::string shown;  // part of the error page
  } cases[] = {
      {{{"STARTREC", "26"}}, "STARTREC parameter(26)"},
      {{{"STARTREC", "1"}, {"MAXREC", "-5"}}, "MAXREC parameter(-5)"},
      {{{"STARTREC", "1e12"}}, "STARTREC parameter(1e12)"},
  };
  for (const Case& c : cases) {
    const std::string page = Page(c.fields);
    EXPECT_EQ(page.rfind("HTTP/1.0 500", 0), 0u) << page;
    EXPECT_NE(page.find(c.shown), std::string::npos) << page;
  }

  testing::WriteFile(
      site_.data_root() + "shop/rpts/Orders.rpt",
      std::string(kOrdersReport).replace(std::string(kOrdersReport).find("</IF>"), 5, ""));
  const std::string page = Page({});
  EXPECT_EQ(page.rfind("HTTP/1.0 500", 0), 0u);
  EXPECT_NE(page.find("(error #9019)"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;IF OPERAND1=&quot;A &amp;amp; &amp;lt;B&amp;gt;&quot;"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace veltro
