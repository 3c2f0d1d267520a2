// Whole pages of the real binary, byte for byte, against pages recorded from
// an earlier build: every action, its main error pages, and texts with markup
// from the form, the database and the engine. Only the dates that change from
// run to run and the temporary site's folder are masked. README.md here says
// how to record the files again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/smtp_recorder.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;

// One request and the recording its page must equal. The name is both the file stem and the label
// in failure messages, and two cases in different tests may share it when they must give the same
// page.
struct PageCase {
  const char* name;  // the recorded file is tests/pages/NAME.out
  // The form values of the request. Cases build them through the helpers of the fixture or spell
  // them out when the request itself is malformed.
  Fields fields;
  // The default lets a case leave out its third initializer; it is given only where the page
  // depends on what the web server passes in, such as a login or the administrator's address.
  CgiValues cgi = CgiValues();
};

// Settings that permit every kind of request, so a refusal in this database comes from its tables
// or from the request. The name holds "&" and angle brackets, so a page that prints it also pins
// how such text is written.
constexpr char kShop[] =
    "DBName=Shop & <Co>\r\nDBAName=Pat\r\nStatus=Online\r\nPublicAccess=1\r\n"
    "TabularReportAllowed=1\r\nRecordAddAllowed=1\r\nRecordEditAllowed=1\r\n"
    "RecordDeleteAllowed=1\r\n";

// A report grouped by Region that uses only the two columns Report() selects; another column here
// must be added there too. The IF block nests a FIELD tag inside a quoted operand, and the
// customer of row 1 itself contains quotes, so database text with quotes lands within OPERAND1.
// The footer's COOKIE0 comes from the request, not the database.
constexpr char kOrdersReport[] =
    "<REPORTHEADER>\r\n<HTML><BODY><H1>Orders</H1>\r\n</REPORTHEADER>\r\n"
    "<GROUPHEADER NAME=\"Region\">\r\n<H2><FIELD NAME=\"Region\"></H2><UL>\r\n</GROUPHEADER>\r\n"
    "<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
    "<RECORD>\r\n<LI><CurrentRecordNumber> <FIELD NAME=\"Customer\">"
    "<IF OPERAND1=\"<FIELD NAME=\"Customer\">\" OPERAND2=\"A & <B>\" OPERATOR=\"=\"> (first)</IF>"
    "\r\n</RECORD>\r\n"
    "<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n<GROUPFOOTER>\r\n</UL>\r\n</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n<P><TotalRecordNumber> for <COOKIE0></P></BODY></HTML>\r\n"
    "</REPORTFOOTER>\r\n";

// A plain list whose group has an empty name, so no column divides it. The record actions name it
// in REPORTNAME, and so does the stored query listed.sql; both need ID and Customer.
constexpr char kListReport[] =
    "<REPORTHEADER>\r\n<HTML><BODY>\r\n</REPORTHEADER>\r\n"
    "<GROUPHEADER NAME=\"\">\r\n</GROUPHEADER>\r\n<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
    "<RECORD>\r\n<LI><FIELD NAME=\"ID\">:<FIELD NAME=\"Customer\">\r\n</RECORD>\r\n"
    "<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n<GROUPFOOTER>\r\n</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n<P>Total <TotalRecordNumber></BODY></HTML>\r\n</REPORTFOOTER>\r\n";

// A block without OPERAND2 cannot be resolved; its text holds markup.
constexpr char kBadIfReport[] =
    "<REPORTHEADER>\r\n<HTML>\r\n</REPORTHEADER>\r\n<GROUPHEADER NAME=\"\">\r\n</GROUPHEADER>\r\n"
    "<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
    "<RECORD>\r\n<IF OPERAND1=\"<B>&amp;\" OPERATOR=\"=\">\"x\" & y</IF>\r\n</RECORD>\r\n"
    "<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n<GROUPFOOTER>\r\n</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n</HTML>\r\n</REPORTFOOTER>\r\n";

// Stops after the RECORD block, so the report footer and the blocks before it are missing. The
// e9011 case asks for it.
constexpr char kNoFooterReport[] =
    "<REPORTHEADER>\r\n<HTML>\r\n</REPORTHEADER>\r\n<RECORD>\r\nx\r\n</RECORD>\r\n";

// The page with its run-dependent parts masked: the Date header line, the
// tabular report's date cell and the temporary site's folder.
std::string Masked(std::string page, const std::string& root) {
  // The search resumes at the replaced spot rather than after it, so this ends only if the root is
  // not empty and is not itself a piece of "$ROOT".
  for (size_t at = page.find(root); at != std::string::npos; at = page.find(root, at)) {
    page.replace(at, root.size(), "$ROOT");
  }
  // The leading line break ties the match to the start of a line, so "Date: " in the middle of a
  // line is left alone.
  for (size_t at = page.find("\r\nDate: "); at != std::string::npos;
       at = page.find("\r\nDate: ", at + 1)) {
    // The search starts at +2 to step over the line break that begins the match; from `at` it
    // would find that one again. With the match at 10 and the value "Mon", the value begins at 18
    // and ends at 21, so 21 - 10 - 8 = 3 characters are replaced. Without a closing line break the
    // count is huge and replace() cuts it at the end of the page.
    const size_t end = page.find("\r\n", at + 2);
    page.replace(at + 8, end - at - 8, "*");
  }
  // The label itself stays in the page; only the italic text that follows it is masked.
  const std::string cell = "<TH ALIGN=RIGHT>Date:</TH>";
  for (size_t at = page.find(cell); at != std::string::npos; at = page.find(cell, at + 1)) {
    // If no "<I>" follows, the second search starts at npos and finds nothing either. Both
    // failures end the loop, since a later label could not have a complete pair after it.
    const size_t open = page.find("<I>", at), close = page.find("</I>", open);
    if (open == std::string::npos || close == std::string::npos) break;
    // The 3 is the length of "<I>", so the tags stay and a change in the markup around the date
    // still shows.
    page.replace(open + 3, close - open - 3, "*");
  }
  return page;
}

// Recordings are read from the source tree, while recording mode writes to the folder named in the
// environment. Both use NAME.out, so the new files can be copied over the old ones as they are.
std::string RecordedPath(const std::string& name) {
  return std::string(VELTRO_SOURCE_DIR) + "/tests/pages/" + name + ".out";
}

// GoogleTest builds a new fixture for each test, so each starts with the same freshly filled
// databases. Within one test the cases share the site and run in list order: a record added,
// changed or deleted by one case stays so for those after it.
class PagesTest : public ::testing::Test {
 protected:
  // Builds four databases that differ in what they permit: "shop" allows everything, "readonly"
  // has no permission beyond public access, "secured" is not public and "closed" is not online.
  // Their settings and rows are part of the recorded pages, so a change here can mean recording
  // again.
  void SetUp() override {
    const std::string shop = site_.AddDatabase("shop", kShop);
    testing::MakeDirs(shop + "/rpts");
    testing::WriteFile(shop + "/rpts/orders.rpt", kOrdersReport);
    // The file name has the same capitals as the REPORTNAME values that ask for it.
    testing::WriteFile(shop + "/rpts/LIST.rpt", kListReport);
    testing::WriteFile(shop + "/rpts/badif.rpt", kBadIfReport);
    testing::WriteFile(shop + "/rpts/nofooter.rpt", kNoFooterReport);
    testing::MakeDirs(shop + "/sql");
    // The condition picks rows 1 to 3, so the markup in row 1 is in the result as well as in the
    // title.
    testing::WriteFile(shop + "/sql/now.sql",
                       "QUERYTYPE=IMMEDIATEQUERY\r\nQUERYTITLE=Now & <then>\r\n"
                       "SQL=SELECT ID, Customer FROM Orders WHERE ID < 4\r\n");
    // Names a report, so the two rows it selects go through LIST.rpt; there is no title here.
    testing::WriteFile(shop + "/sql/listed.sql",
                       "QUERYTYPE=IMMEDIATEQUERY\r\nREPORTNAME=LIST\r\n"
                       "SQL=SELECT ID, Customer FROM Orders WHERE ID < 3\r\n");
    // The statement is spread over two SQL lines, so it has to be put together before it can run.
    // No customer equals the quoted text, as row 1 holds a different one, and so the condition
    // lets all 25 rows through.
    testing::WriteFile(shop + "/sql/show.sql",
                       "QUERYTYPE=IMMEDIATESHOW\r\nSQL=SELECT * \r\n"
                       "SQL=FROM Orders WHERE Customer <> 'A & \"B\"'\r\n");
    // Has no QUERYTYPE and no SQL, only a title and input fields for a form.
    testing::WriteFile(shop + "/sql/form.sql",
                       "QUERYTITLE=Find \"big\" <orders> & more\r\n"
                       "<INPUT NAME=\"FIELDS0\" VALUE=\"*\">\r\n"
                       "<INPUT NAME=\"FROM0\" VALUE=\"Orders\">\r\n");
    // WWWSecurity lets the public read both tables but write only to Orders, which the two
    // no_write_access cases rely on. Members and Membership give the mail cases their names: "John
    // Smith" is a person and "Board" a group with him as its one member.
    std::string sql =
        "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Region TEXT, Customer TEXT);"
        "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecReadPublic TEXT,"
        " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);"
        "INSERT INTO WWWSecurity VALUES ('Orders','NEW','Yes',NULL,'Yes',NULL);"
        "INSERT INTO WWWSecurity VALUES ('Locked','NEW','Yes',NULL,'No',NULL);"
        "CREATE TABLE Locked (ID INTEGER PRIMARY KEY, Note TEXT);"
        "INSERT INTO Locked VALUES (1, 'x');"
        "CREATE TABLE Members (FirstName TEXT, LastName TEXT, Email TEXT);"
        "INSERT INTO Members VALUES ('John', 'Smith', 'john@example.org');"
        "CREATE TABLE Membership (GroupName TEXT, FirstName TEXT, LastName TEXT);"
        "INSERT INTO Membership VALUES ('Board', 'John', 'Smith');";
    // Rows 1 to 10 get region R0, 11 to 20 get R1 and 21 to 25 get R2, because (i - 1) / 10 drops
    // the remainder. Pages of ten records therefore begin exactly at a group, and the last holds
    // five. Row 1 alone has markup; its text has no single quote, which would end the SQL literal
    // early.
    for (int i = 1; i <= 25; ++i) {
      sql += "INSERT INTO Orders VALUES (" + std::to_string(i) + ", 'R" +
             std::to_string((i - 1) / 10) + "', '" +
             (i == 1 ? std::string("A & <B> \"q\"") : "C" + std::to_string(i)) + "');";
    }
    testing::ExecSql(site_.DatabaseFile("shop"), sql);

    // The table and its row exist, so the refusals recorded for this database come from the
    // settings and not from a missing table. It has no WWWSecurity table.
    site_.AddDatabase("readonly", "DBName=Read Only\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::ExecSql(site_.DatabaseFile("readonly"),
                     "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT);"
                     "INSERT INTO Orders VALUES (1, 'x');");
    // Without PublicAccess a request needs a login; the cases that fail on one use this database.
    site_.AddDatabase("secured", "DBName=Secured\r\nStatus=Online\r\n");
    // Without a Status line the database is not online. Its name and its administrator's name both
    // hold markup for the offline page.
    site_.AddDatabase("closed", "DBName=Closed <DB>\r\nDBAName=Sam & Co\r\nPublicAccess=1\r\n");
  }

  // Runs each case and compares its page with the recorded one; with
  // VELTRO_RECORD_PAGES set, writes the pages into that folder instead. A
  // `head_line` is expected in the recorded page's head, before "</HEAD>".
  void Check(const std::vector<PageCase>& cases, const std::string& head_line = "") {
    const char* record = std::getenv("VELTRO_RECORD_PAGES");
    for (const PageCase& c : cases) {
      // Adds the case's name to each failure below, including those whose own message doesn't give
      // it.
      SCOPED_TRACE(c.name);
      const testing::VeltroRun run = site_.Run(c.fields, c.cgi);
      // Error pages are held to this too: the gateway reports the error in the page and still
      // exits with 0.
      EXPECT_EQ(run.exit_status, 0) << run.error_text;
      const std::string page = Masked(run.output, site_.root());
      if (record != nullptr) {
        // Pages with an expected head line share their names with plain ones, so writing them
        // would replace a plain recording with one that already has the line.
        if (head_line.empty())
          testing::WriteFile(std::string(record) + "/" + c.name + ".out", page);
        continue;
      }
      // A failed assertion returns from this function only: the remaining cases of this call are
      // skipped, but the test goes on after it.
      ASSERT_TRUE(std::filesystem::exists(RecordedPath(c.name))) << RecordedPath(c.name);
      std::string recorded = testing::ReadFile(RecordedPath(c.name));
      if (!head_line.empty()) {
        // The whole ending is matched, so a recording whose head closes in another way fails here
        // instead of being compared without the line.
        const std::string head_end = "</TITLE></HEAD>\r\n";
        const size_t at = recorded.find(head_end);
        ASSERT_NE(at, std::string::npos);
        // Turns "</TITLE></HEAD>" into "</TITLE>", a line break, the head line and "</HEAD>". The
        // line is added to the recorded text, so one recording serves with and without a style
        // sheet.
        recorded.replace(at, head_end.size(), "</TITLE>\r\n" + head_line + "</HEAD>\r\n");
      }
      if (page == recorded) continue;
      // Stops at the end of the shorter text, so when one page is the beginning of the other, the
      // difference is reported at the shorter one's length.
      size_t at = 0;
      while (at < page.size() && at < recorded.size() && page[at] == recorded[at]) ++at;
      // Keeps the unsigned subtraction from wrapping near the start. A difference at byte 200
      // shows bytes 120 to 359; one at byte 30 shows the text from 0. The result never passes the
      // end of either text, as substr() requires.
      const size_t from = at < 80 ? 0 : at - 80;
      // Does not stop the loop, so one run reports each page that differs.
      ADD_FAILURE() << "differs at byte " << at << "\nrecorded: ..." << recorded.substr(from, 240)
                    << "\nnow:      ..." << page.substr(from, 240);
    }
  }

  static Fields Shop(Fields more) { return GatewaySite::Form("shop", std::move(more)); }
  // Builds the request for a stored query file; the name includes its ".sql" ending, unlike
  // REPORTNAME, which is given without one.
  static Fields Stored(const std::string& db, const std::string& name) {
    return {{"ACTION", "GetQueryForm"},
            {"DBPATH", ""},
            {"DBTYPE", "ACCESS"},
            {"DBNAME", db},
            {"QUERYNAME", name}};
  }
  // A query for all 25 orders that a case completes with its report name and paging. The column
  // list is split in two, "Region, " and "Customer", so the parts must be joined in order. No
  // customer equals the quoted text in the condition; it is there to carry quotes and markup
  // through it. COOKIE0 fills the tag in the footer of the orders report.
  static Fields Report(Fields more) {
    Fields fields = {{"DBACTION", "Query"},   {"QUERYNAME", "All <orders>"},
                     {"FIELDS0", "Region, "}, {"FIELDS1", "Customer"},
                     {"FROM0", "Orders"},     {"WHERE0", "ID GTE 1 AND Customer NEQ 'x\"&<'"},
                     {"ORDERBY0", "ID"},      {"COOKIE0", "Tom & \"Co\" <b>"}};
    fields.insert(fields.end(), more.begin(), more.end());
    return Shop(fields);
  }

  // The databases, settings and program that the cases run against; its root is also the folder
  // that Masked() hides.
  GatewaySite site_;
};

// These requests only read, so their order does not matter. The three paged reports start at 1, 11
// and 21 with ten records each and cover the first, a middle and the short last page of the 25
// orders.
TEST_F(PagesTest, QueriesReportsAndStoredQueries) {
  Check({
      {"query_table", Shop({{"DBACTION", "Query"},
                            {"QUERYNAME", "Big <Orders> & \"all\""},
                            {"FIELDS0", "ID, Customer"},
                            {"FROM0", "Orders"},
                            {"WHERE0", "ID LT 4"}})},
      {"query_show", Shop({{"DBACTION", "Show"},
                           {"QUERYNAME", "Big <Orders>"},
                           {"FIELDS0", "*"},
                           {"FROM0", "Orders"},
                           {"WHERE0", "ID GT 1 AND Customer NEQ 'A&\"B'"}})},
      {"query_no_tabular",
       GatewaySite::Form("readonly",
                         {{"DBACTION", "Query"}, {"FIELDS0", "*"}, {"FROM0", "Orders"}})},
      {"stored_immediate_query", Stored("shop", "now.sql")},
      {"stored_immediate_report", Stored("shop", "listed.sql")},
      {"stored_show", Stored("shop", "show.sql")},
      {"stored_form", Stored("shop", "form.sql")},
      {"stored_missing", Stored("shop", "none<&>.sql")},
      {"report_first_page",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "1"}, {"MAXREC", "10"}})},
      {"report_middle_page",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "11"}, {"MAXREC", "10"}})},
      {"report_last_page",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "21"}, {"MAXREC", "10"}})},
      {"report_all", Report({{"REPORTNAME", "orders"}})},
      {"report_missing", Report({{"REPORTNAME", "no<such>&report"}})},
      {"offline", GatewaySite::Form("closed", {{"DBACTION", "Query"}})},
      {"exit", {{"ACTION", "Exit"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "shop"}}},
  });
}

// The cases change one shared table, so their order is part of the recording. Edits use rows 2 and
// 3 and deletions rows 4 and 5, which keeps them off each other's records. The not_found cases use
// keys that match no row, and the not_allowed ones go to the read-only database.
TEST_F(PagesTest, RecordActionsAndTheirRefusals) {
  Check({
      {"add", Shop({{"DBACTION", "AddDBRecord"},
                    {"TABLENAME0", "Orders"},
                    {"Orders.Customer", "New <one> & \"two\""}})},
      {"add_report", Shop({{"DBACTION", "AddDBRecord"},
                           {"TABLENAME0", "Orders"},
                           {"Orders.Customer", "Listed <x>"},
                           {"REPORTNAME", "LIST"}})},
      {"edit", Shop({{"DBACTION", "EditDBRecord"},
                     {"KEYFIELD0", "Orders.ID"},
                     {"KEYVALUE0", "2"},
                     {"Orders.Customer", "Edited & <e>"}})},
      {"edit_report", Shop({{"DBACTION", "EditDBRecord"},
                            {"KEYFIELD0", "Orders.ID"},
                            {"KEYVALUE0", "3"},
                            {"Orders.Customer", "E3"},
                            {"REPORTNAME", "LIST"}})},
      {"edit_not_found", Shop({{"DBACTION", "EditDBRecord"},
                               {"KEYFIELD0", "Orders.Customer"},
                               {"KEYVALUE0", "<none> & \"x\""},
                               {"Orders.Customer", "y"}})},
      {"delete",
       Shop({{"DBACTION", "DeleteDBRecord"}, {"KEYFIELD0", "Orders.ID"}, {"KEYVALUE0", "4"}})},
      {"delete_report", Shop({{"DBACTION", "DeleteDBRecord"},
                              {"KEYFIELD0", "Orders.ID"},
                              {"KEYVALUE0", "5"},
                              {"REPORTNAME", "LIST"}})},
      {"delete_not_found",
       Shop({{"DBACTION", "DeleteDBRecord"}, {"KEYFIELD0", "Orders.ID"}, {"KEYVALUE0", "<99>"}})},
      {"add_no_write_access", Shop({{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Locked"}})},
      {"edit_no_write_access", Shop({{"DBACTION", "EditDBRecord"},
                                     {"KEYFIELD0", "Locked.ID"},
                                     {"KEYVALUE0", "1"},
                                     {"Locked.Note", "y"}})},
      {"add_markup_table", Shop({{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "a<b>&\"c\""}})},
      {"add_not_allowed",
       GatewaySite::Form("readonly", {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}})},
      {"edit_not_allowed", GatewaySite::Form("readonly", {{"DBACTION", "EditDBRecord"},
                                                          {"KEYFIELD0", "Orders.ID"},
                                                          {"KEYVALUE0", "1"}})},
      {"delete_not_allowed", GatewaySite::Form("readonly", {{"DBACTION", "DeleteDBRecord"},
                                                            {"KEYFIELD0", "Orders.ID"},
                                                            {"KEYVALUE0", "1"}})},
  });
}

TEST_F(PagesTest, MailPages) {
  // Must exist before the settings are written, since they need its port, and must outlive the
  // requests that send to it.
  testing::SmtpRecorder server;
  site_.WriteGatewayIni(site_.DefaultGatewayIni() +
                        "SMTPHOST=127.0.0.1\r\nSMTPPORT=" + server.port() + "\r\n");
  // The style sheet test repeats these values for its mail_sent case, which is compared with the
  // same recording; change both together.
  const Fields message = {{"MAIL_FROM", "jo@example.org"},
                          {"MAIL_SUBJECT", "Board <meeting>"},
                          {"MAIL_MESSAGE", "Thursday & \"8\"."}};
  // Puts the action first and the shared message last around the recipients. The case without
  // MAIL_TO does not use it, as it also leaves out the subject and text.
  auto mail = [&](Fields fields) {
    fields.insert(fields.begin(), {"DBACTION", "SendMail"});
    fields.insert(fields.end(), message.begin(), message.end());
    return Shop(fields);
  };
  // "Board" and "John Smith" lead to the same row in Members, so the first case names one person
  // twice.
  Check({
      {"mail_sent", mail({{"MAIL_TO", "Board;John Smith"}})},
      {"mail_missing_to", Shop({{"DBACTION", "SendMail"}, {"MAIL_FROM", "jo@example.org"}})},
      {"mail_unknown_name", mail({{"MAIL_TO", "John Smith;<i>No & \"one\"</i>"}})},
      {"mail_refused", mail({{"MAIL_TO", "John Smith"}, {"MAIL_CC", "refuse@example.org"}})},
  });
}

// The number in a case's name is only a label; the check is the comparison with the recording.
// Settings are changed after the main list, because its pages need the normal ones.
TEST_F(PagesTest, ErrorPages) {
  // A login that the web server passes on, not one from the form. Its name holds markup, and it is
  // used against the database that is not public.
  CgiValues web_login;
  web_login.authenticated_username = "web<user>";
  web_login.authenticated_password = "wrong";
  // Only the first case gets this address; the others run without one.
  CgiValues admin;
  admin.server_admin = "admin<&>@example.org";
  // STARTREC 26 is one past the 25 orders, which holds because no case here adds a record; the
  // blank and tab around it belong to the test. In engine_error_quotes_sql the single quote is
  // never closed, so the engine itself has to reject the statement.
  Check({
      {"e9000_no_action", {{"DBNAME", "shop"}}, admin},
      {"e9000_na", GatewaySite::Form("NA", {{"DBACTION", "Query"}})},
      {"e9000_unknown_action",
       {{"ACTION", "List<DBs>"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "shop"}}},
      {"e9001", {{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "../<x>"}}},
      {"e9002", {{"ACTION", "x"}, {"DBPATH", ""}, {"DBTYPE", "<access>"}}},
      {"e9003", {{"ACTION", "x"}, {"DBPATH", "../<up>"}}},
      {"e9004", GatewaySite::Form("missing", {})},
      {"e9005", GatewaySite::Form("secured", {{"DBACTION", "Query"}, {"CGI_AuthUser", ""}})},
      {"e9006", GatewaySite::Form("secured", {{"UID", "<bob>"}, {"PWD", "x&y"}})},
      {"e9007", GatewaySite::Form("secured", {{"DBACTION", "Query"}}), web_login},
      {"e9008",
       {{"ACTION", "SubmitExternalQuery"},
        {"DBPATH", ""},
        {"DBTYPE", "FoxPro 2.6"},
        {"DBNAME", "secured"},
        {"UID", "bob"},
        {"PWD", "x"}}},
      {"e9011", Report({{"REPORTNAME", "nofooter"}})},
      {"e9012", Shop({{"DBACTION", "<show>"}})},
      // Only numbers reach these pages: a value with markup reads as absent.
      {"e9015", Report({{"REPORTNAME", "orders"}, {"STARTREC", " 26\t"}})},
      {"e9015_too_large", Report({{"REPORTNAME", "orders"}, {"STARTREC", "1e300"}})},
      {"e9015_markup_is_absent",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "<9> & \"x\""}, {"MAXREC", "5"}})},
      {"e9016", Report({{"REPORTNAME", "orders"}, {"STARTREC", "1"}, {"MAXREC", " -0.6 "}})},
      {"e9016_markup_is_absent",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "3"}, {"MAXREC", "<0> & \"y\""}})},
      {"e9018_unknown_name", Shop({{"DBACTION", "SendMail"}, {"MAIL_TO", "<x>&\"y\""}})},
      {"e9018_not_delivered", Shop({{"DBACTION", "SendMail"},
                                    {"MAIL_TO", "John Smith"},
                                    {"MAIL_FROM", "a<b>"},
                                    {"MAIL_SUBJECT", "s"},
                                    {"MAIL_MESSAGE", "m"}})},
      {"e9019", Report({{"REPORTNAME", "badif"}})},
      {"engine_error_quotes_sql", Shop({{"DBACTION", "Query"},
                                        {"FIELDS0", "*"},
                                        {"FROM0", "Orders"},
                                        {"WHERE0", "Customer = 'a<b>&\"c"}})},
      {"engine_error_no_column",
       Shop({{"DBACTION", "Query"}, {"FIELDS0", "[<b> & \"c\"]"}, {"FROM0", "Orders"}})},
  });

  // The gateway's own settings: a bound on the output, then none at all.
  site_.WriteGatewayIni(site_.DefaultGatewayIni() + "MAXOUTPUTBYTES=400\r\n");
  Check({{"e9020", Report({{"REPORTNAME", "orders"}})}});
  // Leaves the site without settings, so this has to stay the last step of the test.
  std::filesystem::remove(site_.root() + "/bin/veltro.ini");
  Check({{"e9010", Shop({{"DBACTION", "Query"}})}});
}

// A style sheet in the gateway's settings: one LINK line in the head of each
// page the gateway writes; report and error pages are the publisher's and
// the error page's own, and stay as recorded.
TEST_F(PagesTest, StyleSheetLinksFromEveryGatewayPage) {
  testing::SmtpRecorder server;
  // The path holds quotes, "&" and angle brackets so that the link shows how they are escaped. The
  // mail settings are needed too, because mail_sent is among the pages below.
  site_.WriteGatewayIni(site_.DefaultGatewayIni() + "VELTROSTYLE=/css/site \"a\" <&>.css\r\n" +
                        "SMTPHOST=127.0.0.1\r\nSMTPPORT=" + server.port() + "\r\n");
  // No head line is passed, so these three must equal their recordings even with the style sheet
  // set.
  Check({
      {"stored_immediate_report", Stored("shop", "listed.sql")},
      {"report_first_page",
       Report({{"REPORTNAME", "orders"}, {"STARTREC", "1"}, {"MAXREC", "10"}})},
      {"e9012", Shop({{"DBACTION", "<show>"}})},
  });
  // Requests and names repeat those of the other tests, since they share recordings; a change
  // there has to be made here as well. "add" is the first case here to write, as it is where it
  // was recorded, so it meets the same table. In the expected link the quotes become &quot; and
  // the "<&>" becomes &lt;&amp;&gt;, while the blanks stay.
  Check(
      {
          {"query_table", Shop({{"DBACTION", "Query"},
                                {"QUERYNAME", "Big <Orders> & \"all\""},
                                {"FIELDS0", "ID, Customer"},
                                {"FROM0", "Orders"},
                                {"WHERE0", "ID LT 4"}})},
          {"query_no_tabular",
           GatewaySite::Form("readonly",
                             {{"DBACTION", "Query"}, {"FIELDS0", "*"}, {"FROM0", "Orders"}})},
          {"stored_show", Stored("shop", "show.sql")},
          {"stored_form", Stored("shop", "form.sql")},
          {"offline", GatewaySite::Form("closed", {{"DBACTION", "Query"}})},
          {"exit", {{"ACTION", "Exit"}, {"DBPATH", ""}, {"DBTYPE", "ACCESS"}, {"DBNAME", "shop"}}},
          {"add", Shop({{"DBACTION", "AddDBRecord"},
                        {"TABLENAME0", "Orders"},
                        {"Orders.Customer", "New <one> & \"two\""}})},
          {"delete_not_found", Shop({{"DBACTION", "DeleteDBRecord"},
                                     {"KEYFIELD0", "Orders.ID"},
                                     {"KEYVALUE0", "<99>"}})},
          {"mail_sent", Shop({{"DBACTION", "SendMail"},
                              {"MAIL_TO", "Board;John Smith"},
                              {"MAIL_FROM", "jo@example.org"},
                              {"MAIL_SUBJECT", "Board <meeting>"},
                              {"MAIL_MESSAGE", "Thursday & \"8\"."}})},
      },
      "<LINK REL=\"stylesheet\" HREF=\"/css/site &quot;a&quot; &lt;&amp;&gt;.css\">");
}

}  // namespace
}  // namespace veltro
