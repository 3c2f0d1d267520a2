// Page numbers from STARTREC and MAXREC, and the Previous and Next forms.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "base/gateway_error.h"
#include "html/html.h"
#include "query/query.h"
#include "report/report.h"

namespace veltro {
namespace {

TEST(ReadPageNumberTest, DecimalNumbersRoundedHalfToEven) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1", 1},
      {" 11 ", 11},
      {"\t7\t", 7},
      {"+3", 3},
      {"-2", -2},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"2.51", 3},
      {".5", 0},
      {"5.", 5},
      {"1e1", 10},
      {"1.5E+1", 15},
      {"25e-1", 2},
      {"0", 0},
      {"0040", 40},
      {"", std::nullopt},
      {"NOT-FOUND", std::nullopt},
      {"1 0", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"10abc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadPageNumber(c.text), c.value) << c.text;
  }
  EXPECT_TRUE(std::isinf(*ReadPageNumber("1e999")));
}

TEST(ReadPageRangeTest, StartAndEndChecks) {
  struct Case {
    const char* start;  // nullptr: no field
    const char* max;
    int64_t count;
    int64_t first, last;
    int error;
  } cases[] = {
      {nullptr, nullptr, 25, 1, 25, 0},
      {"abc", "xyz", 25, 1, 25, 0},
      {"11", "20", 25, 11, 20, 0},
      {"5", "3", 25, 5, 3, 0},
      {"25", "100", 25, 25, 100, 0},
      {"40000", nullptr, 100000, 40000, 100000, 0},
      {"0", nullptr, 25, 0, 0, kErrStartRec},
      {"-1", nullptr, 25, 0, 0, kErrStartRec},
      {"26", nullptr, 25, 0, 0, kErrStartRec},
      {"0.4", nullptr, 25, 0, 0, kErrStartRec},
      {"2147483648", nullptr, 25, 0, 0, kErrStartRec},
      {"1e300", nullptr, 25, 0, 0, kErrStartRec},
      {"1", "0", 25, 0, 0, kErrMaxRec},
      {"1", "2147483648", 25, 0, 0, kErrMaxRec},
      {"1", "-2147483649", 25, 0, 0, kErrMaxRec},
      {"1", "2147483647", 25, 1, 2147483647, 0},
      // An empty result takes any start of 1 or more and any end.
      {"50", "0", 0, 50, 0, 0},
      {"0", nullptr, 0, 0, 0, kErrStartRec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "-") + "/" + (c.max ? c.max : "-"));
    FormFieldTable form;
    if (c.start) form.Add("STARTREC", c.start);
    if (c.max) form.Add("MAXREC", c.max);
    try {
      PageRange page = ReadPageRange(form, c.count);
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(page.start, c.first);
      EXPECT_EQ(page.end, c.last);
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), c.error);
    }
  }
}

TEST(ReadPageRangeTest, ErrorTextIsTheFieldValueAsSent) {
  struct Case {
    const char* field;
    const char* value;
    int error;
  } cases[] = {{"STARTREC", " -0.6 ", kErrStartRec}, {"MAXREC", "0e3", kErrMaxRec}};
  for (const Case& c : cases) {
    FormFieldTable form;
    form.Add(c.field, c.value);
    try {
      ReadPageRange(form, 5);
      ADD_FAILURE() << c.value;
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), c.error);
      EXPECT_EQ(e.text(), c.value);
    }
  }
}

// The paging table of a 25-record result for the form's fields.
std::string PagingTable(const std::vector<std::pair<std::string, std::string>>& fields,
                        int64_t count = 25) {
  Request request;
  StringOutput out;
  request.out = &out;
  request.gateway.VELTRONAME = "/cgi-bin/veltro";
  for (const auto& [name, value] : fields) request.cgi.form.Add(name, value);
  PageRange page = ReadPageRange(request.cgi.form, count);
  WritePagingTable(request, page, count, "shop", "ACCESS", "Orders");
  return out.text();
}

std::string Form(const std::string& word, int64_t start, int64_t max, int64_t span) {
  return "<TD><FORM ACTION=\"/cgi-bin/veltro\" METHOD=POST>\r\n"
         "<INPUT TYPE=hidden NAME=\"ACTION\" VALUE=\"SubmitExternalQuery\">\r\n"
         "<INPUT TYPE=hidden NAME=\"DBNAME\" VALUE=\"shop\">\r\n"
         "<INPUT TYPE=hidden NAME=\"DBTYPE\" VALUE=\"ACCESS\">\r\n"
         "<INPUT TYPE=hidden NAME=\"DBPATH\" VALUE=\"NOT-FOUND\">\r\n"
         "<INPUT TYPE=hidden NAME=\"REPORTNAME\" VALUE=\"NOT-FOUND\">\r\n"
         "<INPUT TYPE=hidden NAME=\"QUERYNAME\" VALUE=\"Orders\">\r\n"
         "<INPUT TYPE=hidden NAME=\"DBACTION\" VALUE=\"Query\">\r\n"
         "<INPUT TYPE=hidden NAME=\"STARTREC\" VALUE=\"" +
         std::to_string(start) +
         "\">\r\n"
         "<INPUT TYPE=hidden NAME=\"MAXREC\" VALUE=\"" +
         std::to_string(max) +
         "\">\r\n"
         "<INPUT TYPE=submit VALUE=\"" +
         word + " (" + std::to_string(span) + (word == "Previous" ? ")\" >" : ")\">") +
         "\r\n</FORM></TD>\r\n";
}

const std::string kOpen = "<TABLE NOBORDER CELLSPACING=0 CELLPADDING=0><TR>\r\n";
const std::string kClose = "</TR></TABLE>\r\n";

TEST(PagingTableTest, FormsForTwentyFiveRecords) {
  struct Case {
    const char* start;
    const char* max;
    std::string forms;
  } cases[] = {
      {"1", "10", Form("Next", 11, 20, 10)},
      {"11", "20", Form("Previous", 1, 10, 10) + Form("Next", 21, 30, 10)},
      {"21", "30", Form("Previous", 11, 20, 10)},
      {"5", "14", Form("Next", 15, 24, 10)},
      {"6", "11", Form("Next", 12, 17, 6)},  // 6 - 6 is not above 0
      {"5", "3", Form("Previous", 6, 4, -1) + Form("Next", 4, 2, -1)},
      {"1", nullptr, ""},
      {"20", nullptr, Form("Previous", 14, 19, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "/" + (c.max ? c.max : "-"));
    std::vector<std::pair<std::string, std::string>> fields = {{"STARTREC", c.start}};
    if (c.max) fields.push_back({"MAXREC", c.max});
    EXPECT_EQ(PagingTable(fields), kOpen + c.forms + kClose);
  }
  EXPECT_EQ(PagingTable({{"STARTREC", "3"}, {"MAXREC", "4"}}, 0), kOpen + kClose);
}

TEST(PagingTableTest, CarriesCookiesAndClausesEscaped) {
  std::string table = PagingTable({{"STARTREC", "1"},
                                   {"MAXREC", "10"},
                                   {"DBPATH", "shops\\"},
                                   {"REPORTNAME", "Orders"},
                                   {"COOKIE0", "Tom \"T\" & <Co>"},
                                   {"COOKIE1", "b"},
                                   {"COOKIE3", "gap"},
                                   {"FIELDS0", "Name, "},
                                   {"FIELDS1", "City"},
                                   {"FROM0", "Customers"},
                                   {"WHERE0", "Age GT 30"},
                                   {"ORDERBY0", "Name"},
                                   {"HAVING0", ""}});
  const std::string expected =
      "<INPUT TYPE=hidden NAME=\"DBPATH\" VALUE=\"shops\\\">\r\n"
      "<INPUT TYPE=hidden NAME=\"REPORTNAME\" VALUE=\"Orders\">\r\n"
      "<INPUT TYPE=hidden NAME=\"QUERYNAME\" VALUE=\"Orders\">\r\n"
      "<INPUT TYPE=hidden NAME=\"DBACTION\" VALUE=\"Query\">\r\n"
      "<INPUT TYPE=hidden NAME=\"COOKIE0\" VALUE=\"Tom &quot;T&quot; &amp; &lt;Co&gt;\">\r\n"
      "<INPUT TYPE=hidden NAME=\"COOKIE1\" VALUE=\"b\">\r\n"
      "<INPUT TYPE=hidden NAME=\"FIELDS0\" VALUE=\"Name, City\">\r\n"
      "<INPUT TYPE=hidden NAME=\"FROM0\" VALUE=\"Customers\">\r\n"
      "<INPUT TYPE=hidden NAME=\"WHERE0\" VALUE=\"Age  &gt; 30\">\r\n"
      "<INPUT TYPE=hidden NAME=\"ORDERBY0\" VALUE=\"Name\">\r\n"
      "<INPUT TYPE=hidden NAME=\"STARTREC\" VALUE=\"11\">\r\n";
  EXPECT_NE(table.find(expected), std::string::npos) << table;
  EXPECT_EQ(table.find("COOKIE3"), std::string::npos);
  EXPECT_EQ(table.find("HAVING0"), std::string::npos);
}

TEST(PagingTableTest, NextFormRebuildsTheSameStatement) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"STARTREC", "1"},
      {"MAXREC", "10"},
      {"FIELDS0", "Name, "},
      {"FIELDS1", "City"},
      {"FROM0", "Customers"},
      {"WHERE0", "Age GTE 30 AND Name <> 'O''Brien & \"Sons\"' "},
      {"WHERE1", "AND Age LT 60"},
      {"GROUPBY0", "City, Name"},
      {"HAVING0", "COUNT(*) GT 1"},
      {"ORDERBY0", "Name"}};
  FormFieldTable original;
  for (const auto& [name, value] : fields) original.Add(name, value);

  // What the browser posts back: the Next form's fields, entities decoded.
  const std::string table = PagingTable(fields);
  const size_t next = table.find("<TD><FORM");
  ASSERT_NE(next, std::string::npos);
  FormFieldTable posted;
  const std::regex hidden("NAME=\"([^\"]*)\" VALUE=\"([^\"]*)\"");
  for (std::sregex_iterator it(table.begin() + next, table.end(), hidden), end; it != end; ++it) {
    posted.Add((*it)[1], HtmlUnescape((*it)[2].str()));
  }
  EXPECT_EQ(BuildSqlStatement(posted), BuildSqlStatement(original));
  EXPECT_EQ(FormFieldValue(posted, "STARTREC"), "11");
  EXPECT_EQ(FormFieldValue(posted, "MAXREC"), "20");
  EXPECT_EQ(FormFieldValue(posted, "DBACTION"), "Query");
}

}  // namespace
}  // namespace veltro
