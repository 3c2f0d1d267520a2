// The whole road of a request through the real binary: settings, request
// parameters, the off-line page, sign-on, the DBACTION dispatch and the
// error page.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;
using testing::ResponseLines;

// Runs the gateway program through GatewaySite and checks what it writes. Page puts the fixed
// header and footer round an expected body for comparison with a full response, while ErrorText
// cuts the message out of a 500 page. The DispatchTest fixture gives its tests an online shop
// database holding one order; the EntryPointTest tests start the program with odd arguments or
// feed it unusual form data.
constexpr char kOnline[] =
    "DBName=Shop Database\r\nDBAName=Pat Admin\r\nStatus=Online\r\nPublicAccess=1\r\n"
    "TabularReportAllowed=1\r\n";

std::vector<std::string> HeaderLines(const std::string& title, const std::string& logo) {
  // The third line is the blank one that ends the CGI headers. With an empty logo the BODY line
  // has no picture, and with an empty title the TITLE and H1 lines are still expected, with
  // nothing between their tags.
  return {"Content-type: text/html",
          "X-CGI-prog: Ombrix WWW-Database Gateway",
          "",
          "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>",
          logo.empty() ? "<BODY><HR>" : "<BODY><IMG SRC=\"" + logo + "\" ALIGN=\"RIGHT\"><HR>",
          "<H1>" + title + "</H1>",
          "<I><IMG SRC=\"/icons/construc.gif\">",
          "Please note that this gateway is currently under heavy development and may be "
          "unavailble for short periods of time.",
          "Some tables, queries, and functions do NOT work at this time.</I>",
          "<HR>"};
}

std::vector<std::string> FooterLines() {
  return {"<HR>", "<TABLE NOBORDER><TR><TD><IMG ALIGN=LEFT SRC=\"/images/veltro.gif\"></TD>",
          "<TD><B>Powered By <I>Veltro ver. 2.6 (31 May 1996)</I></B>",
          "<BR><A TARGET=\"_Top\" HREF=\"https://veltro.example.org/\">Ombrix</A></TD>",
          "</TR></TABLE><BR></BODY></HTML>"};
}

// Callers compare the result with the full response, so an extra or missing line anywhere fails
// the test.
std::vector<std::string> Page(const std::string& title, const std::string& logo,
                              const std::vector<std::string>& body) {
  std::vector<std::string> lines = HeaderLines(title, logo);
  lines.insert(lines.end(), body.begin(), body.end());
  for (const std::string& l : FooterLines()) lines.push_back(l);
  return lines;
}

// The text inside the error page's PRE block; empty when it is no error page.
std::string ErrorText(const std::string& output) {
  // Searching with rfind from position 0 matches at the very start alone, so a status line that
  // follows other output gives an empty text.
  if (output.rfind("HTTP/1.0 500 Internal Error\r\n", 0) != 0) return "";
  size_t start = output.find("<PRE>"), end = output.find("</PRE>");
  if (start == std::string::npos || end == std::string::npos) return "";
  // The 5 is the length of the opening tag: with that tag at 100 and the closing one at 130, the
  // 25 characters from 105 on are returned.
  return output.substr(start + 5, end - start - 5);
}

class DispatchTest : public ::testing::Test {
 protected:
  // GoogleTest calls this on a new fixture object for each test, so a test can add databases or
  // remove files through its own site_.
  void SetUp() override {
    site_.AddDatabase("shop", kOnline);
    testing::ExecSql(site_.DatabaseFile("shop"),
                     "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT);"
                     "INSERT INTO Orders VALUES (1, 'Ann');");
  }
  GatewaySite site_;
};

// Together the rows pin the order of the checks: ACTION, DBPATH, DBTYPE, DBNAME, then whether the
// database is there, then DBACTION. The first row lacks ACTION, DBPATH and DBTYPE, and 9000 shows
// that ACTION comes first. Letter case counts: access is refused with 9002, while ACCESS gets as
// far as the missing DBNAME and 9001.
TEST_F(DispatchTest, ErrorPageLinesAndParameterOrder) {
  const struct {
    Fields fields;
    int number;
  } cases[] = {
      {{{"DBNAME", "shop"}}, 9000},
      {{{"ACTION", "SubmitExternalQuery"}}, 9003},
      {{{"ACTION", "x"}, {"DBPATH", "../up"}}, 9003},
      {{{"ACTION", "x"}, {"DBPATH", "/etc"}}, 9003},
      {{{"ACTION", "x"}, {"DBPATH", "C:\\data"}}, 9003},
      {{{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "access"}}, 9002},
      {{{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}}, 9001},
      {{{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", ".."}}, 9001},
      {{{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "a/b"}}, 9001},
      {GatewaySite::Form("NA", {}), 9000},
      {GatewaySite::Form("missing", {}), 9004},
      {GatewaySite::Form("", {}), 9004},
      {GatewaySite::Form(".", {}), 9004},
      {GatewaySite::Form("shop", {}), 9012},
      {GatewaySite::Form("shop", {{"DBACTION", "show"}}), 9012},
      {{{"ACTION", "ListDBs"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "shop"}}, 9000},
  };
  for (const auto& c : cases) {
    testing::VeltroRun run = site_.Run(c.fields);
    // A refused request still ends with status 0, because the error is told in the page.
    EXPECT_EQ(run.exit_status, 0);
    std::string text = ErrorText(run.output);
    // The closing bracket is part of the search, so a longer number that begins with the same
    // digits does not match.
    EXPECT_NE(text.find("(error #" + std::to_string(c.number) + ")"), std::string::npos)
        << c.number << ": " << run.output;
  }

  testing::VeltroRun run = site_.Run({{"DBNAME", "shop"}});
  std::vector<std::string> lines = ResponseLines(run.output);
  // Stops the test on a wrong count, since the checks below index lines up to 15.
  ASSERT_EQ(lines.size(), 16u) << run.output;
  EXPECT_EQ(lines[1], "Server: veltro-test/1.0");
  // The date changes from run to run, so just its name and its zone are compared.
  EXPECT_EQ(lines[2].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 4), " GMT");
  EXPECT_EQ(lines[9],
            "<PRE>The <I>ACTION</I> parameter for the submitted form was either invalid or "
            "missing. (error #9000)</PRE></FONT></P>");
  EXPECT_EQ(lines[14], "<A HREF=\"mailto:webmaster@example.org\">&lt;webmaster@example.org&gt;");
  EXPECT_EQ(lines[15], "</A></BODY></HTML>");
}

TEST_F(DispatchTest, GatewaySettingsFileMissing) {
  // The settings file lies beside the executable in bin; once it is gone, the message must name
  // the full path.
  std::remove((site_.root() + "/bin/veltro.ini").c_str());
  testing::VeltroRun run = site_.Run(GatewaySite::Form("shop", {}));
  EXPECT_EQ(ErrorText(run.output), "The gateway initialization file <I>" + site_.root() +
                                       "/bin/veltro.ini</I> could NOT be found. (error #9010)");
}

TEST_F(DispatchTest, OffLinePage) {
  // No Status line is given, and a database without one counts as off-line. The requested Query
  // therefore leaves no trace in the page, which holds the notice and the closing line.
  site_.AddDatabase("closed", "DBName=Closed DB\r\nDBAName=Sam\r\nPublicAccess=1\r\n");
  testing::VeltroRun run = site_.Run(GatewaySite::Form("closed", {{"DBACTION", "Query"}}));
  EXPECT_EQ(ResponseLines(run.output),
            Page("Requested Database Off-Line", "/images/logo.gif",
                 {"Closed DB has been temporarly taken <I>Off-Line</I> by the DBA <I>Sam</I>. "
                  "Please try again later.",
                  "Exiting gateway ..."}));
}

TEST_F(DispatchTest, ExitActionGetsAPageHeader) {
  testing::VeltroRun run =
      site_.Run({{"ACTION", "Exit"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "shop"}});
  // Title and logo are both empty: the database's own title does not appear, although DBNAME names
  // shop.
  EXPECT_EQ(ResponseLines(run.output), Page("", "", {"Exiting gateway ..."}));
}

TEST_F(DispatchTest, ShowDisplaysTheBuiltStatementEscaped) {
  testing::VeltroRun run =
      site_.Run(GatewaySite::Form("shop", {{"DBACTION", "Show"},
                                           {"QUERYNAME", "Big <Orders>"},
                                           {"FIELDS0", "*"},
                                           {"FROM0", "Orders"},
                                           {"WHERE0", "OrderID GT 1 AND Customer NEQ 'A&B'"}}));
  // GT becomes a blank and a greater-than sign, and NEQ a blank and the not-equal signs, which
  // leaves two blanks before each operator. Escaping comes after that, so the new signs turn into
  // entities just like the quotes and the ampersand from the form.
  EXPECT_EQ(ResponseLines(run.output),
            Page("Big &lt;Orders&gt; Query Statement for Shop Database", "",
                 {"<H2>SQL Statement:</H2>",
                  "<P>SELECT * FROM Orders WHERE OrderID  &gt; 1 AND Customer  &lt;&gt; "
                  "&#39;A&amp;B&#39;</P>"}));
}

TEST_F(DispatchTest, ErrorAfterOutputLeavesTheErrorPageAlone) {
  // The off-line header is written before the sign-on fails.
  site_.AddDatabase("locked", "DBName=Locked\r\nStatus=Offline\r\n");
  testing::VeltroRun run = site_.Run(GatewaySite::Form("locked", {{"UID", "x"}, {"PWD", "y"}}));
  // The status line must stand at position 0, so the header written earlier may not come before
  // it; the next check rules that header out further down too.
  EXPECT_EQ(run.output.rfind("HTTP/1.0 500 Internal Error\r\n", 0), 0u);
  EXPECT_EQ(run.output.find("Off-Line"), std::string::npos);
  EXPECT_NE(ErrorText(run.output).find("(error #9006)"), std::string::npos);
}

TEST(EntryPointTest, StartedByHandOrWithoutAnOutputFile) {
  GatewaySite site;
  std::string out, err;
  EXPECT_EQ(testing::RunProgram({site.executable()}, "", &out, &err), 0);
  EXPECT_EQ(err, "This is a Windows CGI program\n");
  // An argument made of blanks counts as no argument: same notice, same status 0.
  EXPECT_EQ(testing::RunProgram({site.executable(), "   "}, "", &out, &err), 0);
  EXPECT_EQ(err, "This is a Windows CGI program\n");

  // No data file, so no output file: one line on standard error, status 1.
  EXPECT_EQ(testing::RunProgram({site.executable(), site.root() + "/none.ini"}, "", &out, &err), 1);
  EXPECT_NE(err.find("veltro: "), std::string::npos);

  // This data file exists and names an output file, but its Content Length is no number, which
  // must also end in status 1.
  testing::WriteFile(
      site.root() + "/bad.ini",
      "[CGI]\nContent Length=many\n[System]\nOutput File=" + site.root() + "/bad.out\n");
  EXPECT_EQ(testing::RunProgram({site.executable(), site.root() + "/bad.ini"}, "", &out, &err), 1);
}

TEST(EntryPointTest, HostileDataFilesEndInADefinedResponse) {
  GatewaySite site;
  site.AddDatabase("shop", kOnline);
  std::string big(10000, 'x');
  // The bytes FF and FE never occur in UTF-8, so this value is not valid text in that encoding.
  std::string binary = "\x01\x02\xff\xfe\x80";
  Fields many = GatewaySite::Form("shop", {});
  for (int i = 0; i < 150; ++i) many.push_back({"F" + std::to_string(i), "v"});
  const Fields cases[] = {
      {},
      {{"ACTION", big}, {"DBPATH", big}, {"DBTYPE", big}, {"DBNAME", big}},
      {{"ACTION", binary}, {"DBNAME", binary}},
      many,
      GatewaySite::Form("shop", {{"DBACTION", "Show"}, {"FIELDS0", big}, {"WHERE0", binary}}),
  };
  for (const Fields& fields : cases) {
    testing::VeltroRun run = site.Run(fields);
    EXPECT_EQ(run.exit_status, 0) << run.error_text;
    // Either kind of page will do. What counts is that the output starts as a known response and,
    // as the last check asks, ends with a finished line.
    EXPECT_TRUE(run.output.rfind("HTTP/1.0 500", 0) == 0 ||
                run.output.rfind("Content-type: text/html", 0) == 0)
        << run.output.substr(0, 200);
    EXPECT_EQ(run.output.substr(run.output.size() - 2), "\r\n");
  }
}

}  // namespace
}  // namespace veltro
