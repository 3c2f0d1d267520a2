// Query requests and stored query files through the real binary.
#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;
using testing::ResponseLines;

// Sends query requests to the gateway through GatewaySite and checks the text of the page that
// comes back. Each test gets its own shop database with 30 Orders rows. Tests search the raw
// output for a phrase, or split it with ResponseLines and cut out a block with Between where exact
// line order matters. The stored query tests reuse that database, but first write a file into its
// sql folder and then ask for it by name.
constexpr char kSettings[] =
    "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n";

// rfind with position 0 matches only at the start, so this is a prefix test. The number is
// compared up to its closing parenthesis, so error 53 does not pass for error 5.
bool IsErrorPage(const std::string& output, int number) {
  return output.rfind("HTTP/1.0 500 Internal Error\r\n", 0) == 0 &&
         output.find("(error #" + std::to_string(number) + ")</PRE>") != std::string::npos;
}

bool IsAnyErrorPage(const std::string& output) {
  return output.rfind("HTTP/1.0 500 Internal Error\r\n", 0) == 0;
}

// Returns the block with both marker lines included. The search for the end starts at the opening
// marker, so an earlier closing line is passed over. If either is missing the result is empty, so
// callers check the size before they index into it.
std::vector<std::string> Between(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
  auto begin = std::find(lines.begin(), lines.end(), from);
  auto end = std::find(begin, lines.end(), to);
  if (begin == lines.end() || end == lines.end()) return {};
  return std::vector<std::string>(begin, end + 1);
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = site_.AddDatabase("shop", kSettings);
    std::string sql =
        "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Qty INTEGER,"
        " Price REAL, Note TEXT);";
    // Row i holds OrderID i, Customer Ci, Qty 2i and Price i.5, and the expected numbers in the
    // tests come from this pattern. Row 3 alone has a Null Note; the other notes carry markup
    // characters to exercise the escaping.
    for (int i = 1; i <= 30; ++i) {
      sql += "INSERT INTO Orders VALUES (" + std::to_string(i) + ", 'C" + std::to_string(i) +
             "', " + std::to_string(i * 2) + ", " + std::to_string(i) + ".5, " +
             (i == 3 ? "NULL" : "'<b>n&" + std::to_string(i) + "</b>'") + ");";
    }
    testing::ExecSql(site_.DatabaseFile("shop"), sql);
  }

  // The extra fields go after the four fixed ones and do not replace them, so pass only names that
  // are not already in the list.
  testing::VeltroRun Query(const std::string& fields, const std::string& from, Fields more = {}) {
    Fields f = {
        {"DBACTION", "Query"}, {"QUERYNAME", "Orders"}, {"FIELDS0", fields}, {"FROM0", from}};
    f.insert(f.end(), more.begin(), more.end());
    return site_.Run(GatewaySite::Form("shop", f));
  }

  GatewaySite site_;
  std::string folder_;
};

TEST_F(QueryTest, TabularReportLines) {
  testing::VeltroRun run = Query("OrderID, Customer, Qty, Price, Note", "Orders");
  std::vector<std::string> lines = ResponseLines(run.output);
  EXPECT_EQ(lines[3], "<HTML><HEAD><TITLE>Orders Query Response for Shop</TITLE></HEAD>");
  std::vector<std::string> table = Between(lines, "<TABLE BORDER>", "</TABLE>");
  ASSERT_GT(table.size(), 10u) << run.output;
  // Both spans follow from the five fields: the narrow one is the field count less 4, here 1, and
  // the wide one is the count itself, here 5.
  EXPECT_EQ(table[1],
            "<TR><TH ALIGN=RIGHT>Database Name:<TD ALIGN=LEFT COLSPAN=1> <I>Shop</I></TD>");
  EXPECT_EQ(table[2].rfind("<TH ALIGN=RIGHT>Date:</TH><TD ALIGN=CENTER COLSPAN=5> <I>", 0), 0u);
  EXPECT_EQ(table[3],
            "<TR><TH ALIGN=RIGHT>Query Name:</TH><TD ALIGN=LEFT COLSPAN=1> <I>Orders</I></TD>");
  EXPECT_EQ(
      table[4],
      "<TH ALIGN=RIGHT>Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=5> <I>30</I></TD></TR>");
  // The opening tag and four caption lines fill indexes 0 to 4, so five header cells take 5 to 9
  // and the first record starts at 10.
  EXPECT_EQ(table[5], "<TH ALIGN=CENTER>OrderID");
  EXPECT_EQ(table[9], "<TH ALIGN=CENTER>Note");
  // 30 rows of 5 cells, the first record first; Null gives an empty cell;
  // values are escaped.
  EXPECT_EQ(table.size(), 10u + 30u * 7u + 1u);
  EXPECT_EQ(
      std::vector<std::string>(table.begin() + 10, table.begin() + 17),
      (std::vector<std::string>{"<TR>", "<TD ALIGN=CENTER>1</TD>", "<TD ALIGN=CENTER>C1</TD>",
                                "<TD ALIGN=CENTER>2</TD>", "<TD ALIGN=CENTER>1.5</TD>",
                                "<TD ALIGN=CENTER>&lt;b&gt;n&amp;1&lt;/b&gt;</TD>", "</TR>"}));
  // Record 3 starts two rows of seven lines after index 10, at 24, so its fifth cell, the Note, is
  // at 29.
  EXPECT_EQ(table[10 + 2 * 7 + 5], "<TD ALIGN=CENTER></TD>");
  EXPECT_EQ(lines.back(), "</TR></TABLE><BR></BODY></HTML>");
}

TEST_F(QueryTest, ColspanFollowsTheFieldCount) {
  // One field gives 1 - 4 = -3 and four give 0: a zero or negative span is expected as it is, not
  // raised to 1.
  const struct {
    const char* fields;
    const char* narrow;
    const char* wide;
  } cases[] = {{"OrderID", "-3", "1"}, {"OrderID, Customer, Qty, Price", "0", "4"}};
  for (const auto& c : cases) {
    std::string out = Query(c.fields, "Orders").output;
    EXPECT_NE(out.find("Database Name:<TD ALIGN=LEFT COLSPAN=" + std::string(c.narrow) + ">"),
              std::string::npos);
    EXPECT_NE(
        out.find("Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=" + std::string(c.wide) + ">"),
        std::string::npos);
  }
}

TEST_F(QueryTest, TheNumberOfRecordsIsTheRowsShown) {
  // A statement whose rows differ from run to run: a count taken by a run of
  // its own would not match. About 20,000 rows, a page larger than a
  // megabyte, in order.
  const std::string from =
      "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000)"
      " SELECT x FROM c WHERE abs(random() % 2) = 0)";
  testing::VeltroRun run = Query("x, 'row ' || x || ' of the forty thousand'", from);
  std::vector<std::string> lines = ResponseLines(run.output);
  std::vector<std::string> table = Between(lines, "<TABLE BORDER>", "</TABLE>");
  ASSERT_GT(table.size(), 6u) << run.output.substr(0, 2000);
  const std::string& number = table[4];
  const std::string prefix =
      "<TH ALIGN=RIGHT>Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=2> <I>";
  ASSERT_EQ(number.rfind(prefix, 0), 0u) << number;
  // stol stops at the first character that is no digit, so the closing tag needs no trimming. The
  // prefix check above keeps substr from starting beyond the end of a shorter line.
  const long count = std::stol(number.substr(prefix.size()));
  // The expected count is 20,000 with a standard deviation of 100, so chance alone will not push
  // it past these limits.
  EXPECT_GT(count, 15000);
  EXPECT_LT(count, 25000);
  EXPECT_GT(run.output.size(), size_t{1} << 20);
  EXPECT_EQ(run.output.find('\0'), std::string::npos);

  long rows = 0, last = 0;
  bool ascending = true;
  for (size_t i = 7; i < table.size(); ++i) {
    if (table[i] != "<TR>") continue;
    ++rows;
    const long x = std::stol(table[i + 1].substr(std::string("<TD ALIGN=CENTER>").size()));
    ascending = ascending && x > last;
    last = x;
    EXPECT_EQ(table[i + 2],
              "<TD ALIGN=CENTER>row " + std::to_string(x) + " of the forty thousand</TD>");
  }
  EXPECT_EQ(rows, count);
  EXPECT_TRUE(ascending);
  EXPECT_EQ(lines.back(), "</TR></TABLE><BR></BODY></HTML>");
}

TEST_F(QueryTest, ModesAndMessages) {
  // TABULAR in capitals gives the table; the same word in lower case, below, is looked up as the
  // name of a report.
  std::string tabular = Query("OrderID", "Orders", {{"REPORTNAME", "TABULAR"}}).output;
  EXPECT_NE(tabular.find("<TABLE BORDER>"), std::string::npos);
  // No report of that name: report-file mode says so after the bare header lines.
  std::string report = Query("OrderID", "Orders", {{"REPORTNAME", "tabular"}}).output;
  EXPECT_EQ(report.rfind("Content-type: text/html\r\nX-Script-name: veltro\r\n\r\n", 0), 0u);
  EXPECT_NE(report.find("Could NOT find the selected report: tabular\r\n"), std::string::npos);

  std::string empty = Query("OrderID", "Orders", {{"WHERE0", "OrderID GT 99"}}).output;
  EXPECT_NE(empty.find("\r\n<HTML><HEAD><TITLE>Shop</TITLE></HEAD>\r\n<FONT SIZE=+1>No matching "
                       "records were found!</FONT>\r\n"),
            std::string::npos);
  EXPECT_EQ(empty.find("<TABLE BORDER>"), std::string::npos);

  // Sets the shop up again without TabularReportAllowed, which holds for the rest of this test.
  // The message must appear even though the WHERE clause matches no record.
  site_.AddDatabase("shop", "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n");
  std::string disabled = Query("OrderID", "Orders", {{"WHERE0", "OrderID GT 99"}}).output;
  EXPECT_NE(disabled.find("Tabular reports have been disabled for this data source!"),
            std::string::npos);
  EXPECT_TRUE(IsAnyErrorPage(Query("Nope", "Orders").output));

  // Built without the Query helper, which always sends QUERYNAME. When that field is absent the
  // title shows NOT-FOUND in its place.
  std::string untitled =
      site_
          .Run(GatewaySite::Form(
              "shop", {{"DBACTION", "Query"}, {"FIELDS0", "OrderID"}, {"FROM0", "Orders"}}))
          .output;
  EXPECT_NE(untitled.find("<TITLE>NOT-FOUND Query Response for Shop</TITLE>"), std::string::npos);
}

TEST_F(QueryTest, StatementsThatChangeDataAreRefused) {
  // Keeps the whole file as bytes, so the final comparison notices a change to any table, not just
  // to Orders.
  const std::string before = testing::ReadFile(site_.DatabaseFile("shop"));
  // Each entry puts a second statement into a clause field; the first one builds SELECT 1; DELETE
  // FROM Orders.
  const Fields cases[] = {
      {{"FIELDS0", "1; DELETE FROM Orders"}},
      {{"FIELDS0", "* FROM Orders; DROP TABLE Orders"}},
      {{"FIELDS0", "*"}, {"FROM0", "Orders; DELETE FROM Orders"}},
      {{"WHERE0", "1=1; DROP TABLE Orders"}},
      {{"FIELDS0", "* FROM Orders; ATTACH DATABASE '/tmp/x.db' AS x"}},
  };
  for (const Fields& c : cases) {
    Fields f = {{"DBACTION", "Query"}};
    f.insert(f.end(), c.begin(), c.end());
    std::string out = site_.Run(GatewaySite::Form("shop", f)).output;
    EXPECT_TRUE(IsAnyErrorPage(out)) << c[0].second;
    EXPECT_EQ(out.find("<TABLE"), std::string::npos);
  }
  // A form whose statement has no SELECT at all.
  std::string out = site_
                        .Run(GatewaySite::Form(
                            "shop", {{"DBACTION", "Query"}, {"ORDERBY0", "x; DELETE FROM Orders"}}))
                        .output;
  EXPECT_TRUE(IsAnyErrorPage(out));
  EXPECT_EQ(testing::ReadFile(site_.DatabaseFile("shop")), before);
}

class StoredQueryTest : public QueryTest {
 protected:
  // Writes the text as given, so each test picks its own line ends: show.sql uses CRLF and run.sql
  // bare LF, and both must be read.
  void Store(const std::string& name, const std::string& text) {
    testing::MakeDirs(folder_ + "/sql");
    testing::WriteFile(folder_ + "/sql/" + name, text);
  }
  std::string Get(const std::string& name) {
    return site_
        .Run({{"ACTION", "GetQueryForm"},
              {"DBPATH", ""},
              {"DBTYPE", "ACCESS"},
              {"DBNAME", "shop"},
              {"QUERYNAME", name}})
        .output;
  }
};

TEST_F(StoredQueryTest, ShowRunAndForm) {
  // SQL lines are joined with nothing between them. The blank before FROM is the one that ends the
  // first line, so it must survive reading.
  Store("show.sql", "QUERYTYPE=IMMEDIATESHOW\r\nSQL=SELECT * \r\nSQL=FROM Orders\r\n");
  std::string show = Get("show.sql");
  EXPECT_NE(show.find("<TITLE>show.sql Query Statement for Shop</TITLE>"), std::string::npos);
  EXPECT_NE(show.find("\r\n<H2>SQL Statement:</H2>\r\n<P>SELECT * FROM Orders</P>\r\n"),
            std::string::npos);

  // Both types: the query runs; no REPORTNAME line gives the table.
  Store("run.sql",
        "QUERYTYPE=IMMEDIATESHOW\nQUERYTYPE=IMMEDIATEQUERY\nQUERYTITLE=Big orders\n"
        "SQL=SELECT OrderID FROM Orders WHERE Qty > 50\n");
  std::string run = Get("run.sql");
  EXPECT_NE(run.find("<TITLE>Big orders Query Response for Shop</TITLE>"), std::string::npos);
  // Qty is twice the order number, so Qty > 50 leaves orders 26 to 30, five records.
  EXPECT_NE(run.find("COLSPAN=1> <I>5</I>"), std::string::npos) << run;

  // A type line with a trailing blank is no type line: the file is a form.
  Store("form.sql",
        "QUERYTYPE=IMMEDIATEQUERY \r\nQUERYTITLE=Find \"orders\"\r\n"
        "<INPUT NAME=\"FIELDS0\" VALUE=\"*\">\r\n");
  std::vector<std::string> lines = ResponseLines(Get("form.sql"));
  std::vector<std::string> form =
      Between(lines, "<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/veltro\">", "</FORM>");
  // File lines are copied into the form unchanged, trailing blank included. The title is escaped
  // in the hidden QUERYNAME value but keeps its plain quotes where its own line is copied.
  EXPECT_EQ(form,
            (std::vector<std::string>{
                "<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/veltro\">",
                "<INPUT TYPE=\"HIDDEN\" NAME=\"ACTION\" VALUE=\"SubmitExternalQuery\" >",
                "<INPUT TYPE=\"HIDDEN\" NAME=\"DBTYPE\" VALUE=\"ACCESS\" >",
                "<INPUT TYPE=\"HIDDEN\" NAME=\"DBNAME\" VALUE=\"shop\" >",
                "<INPUT TYPE=\"HIDDEN\" NAME=\"QUERYNAME\" VALUE=\"Find &quot;orders&quot;\" >",
                "QUERYTYPE=IMMEDIATEQUERY ", "QUERYTITLE=Find \"orders\"",
                "<INPUT NAME=\"FIELDS0\" VALUE=\"*\">",
                "<INPUT TYPE=\"submit\" VALUE=\"Submit\"><INPUT TYPE=\"reset\" VALUE=\"Reset\">",
                "</FORM>"}));
}

TEST_F(StoredQueryTest, MissingAndEscapingNamesAreNotFound) {
  Store("ok.sql", "QUERYTYPE=IMMEDIATESHOW\nSQL=SELECT 1\n");
  // The stored ok.sql means the sql folder exists, so the refusals concern the names alone. Names
  // that lead out of the folder get the same error 53 as a missing file.
  for (const char* name : {"missing.sql", "../shop.ini", "..", "a/b", "NOT-FOUND"}) {
    EXPECT_TRUE(IsErrorPage(Get(name), 53)) << name;
  }
  EXPECT_FALSE(IsAnyErrorPage(Get("OK.SQL")));  // found with case ignored
}

}  // namespace
}  // namespace veltro
