// FoxPro 2.6 databases through the real binary: a folder of .dbf tables made
// by shapelib's tools, queried as a table and through a paged report; record
// actions answer with their lines, and damaged tables end in the error page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbf/dbf_fixture.h"
#include "support/test_support.h"

namespace veltro {
namespace testing {
namespace {

// Sends form fields to the gateway and judges it by the response text alone. The fixture adds a
// database folder named fox with a customer and an order table, and Run puts the fields that
// select it in front of those a test supplies. TableRows reduces the tabular page to one text per
// record, while the other tests search the page for report rows, refusals or error numbers. Tests
// that damage or must preserve a table compare or rewrite its bytes on disk.
constexpr char kSettings[] =
    "DBName=Fox Shop\r\nStatus=Online\r\nPublicAccess=1\r\nTabularReportAllowed=1\r\n"
    "RecordAddAllowed=1\r\nRecordEditAllowed=1\r\nRecordDeleteAllowed=1\r\n";

// The cells of the tabular report's record rows, one text per row.
std::vector<std::string> TableRows(const std::string& output) {
  // Walks the page as a small state machine: a line that is just <TR> starts a row, </TR> ends it,
  // and centred cells count only in between. Heading cells use another tag and are passed over, so
  // a row without centred cells would come back as an empty text.
  std::vector<std::string> rows;
  bool in_row = false;
  for (const std::string& line : ResponseLines(output)) {
    if (line == "<TR>") {
      rows.emplace_back();
      in_row = true;
    } else if (line == "</TR>") {
      in_row = false;
    } else if (in_row && line.rfind("<TD ALIGN=CENTER>", 0) == 0) {
      if (!rows.back().empty()) rows.back() += "|";
      // Cuts the 17 characters of the opening tag and the 5 of </TD>. For <TD
      // ALIGN=CENTER>Cid</TD>, 25 characters long, 25 - 17 - 5 leaves the 3 of Cid.
      rows.back() += line.substr(17, line.size() - 17 - 5);
    }
  }
  return rows;
}

class DbfGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = site_.AddDatabase("fox", kSettings);
    const std::string customers = folder_ + "/CUSTOMER.DBF";
    DbfCreate(customers, {"-n", "CUSTID", "4", "0", "-s", "NAME", "16", "-s", "CITY", "10"});
    // The ampersand in Bob's name shows whether values are escaped in the page, and the three
    // customers in Oslo give the report's filter something to match.
    const char* people[][3] = {{"1", "Ann", "Oslo"},
                               {"2", "Bob & Co", "Bergen"},
                               {"3", "Cid", "Oslo"},
                               {"4", "Dag", "Tromso"},
                               {"5", "Eli", "Oslo"}};
    for (const auto& p : people) DbfAdd(customers, {p[0], p[1], p[2]});
    const std::string orders = folder_ + "/Orders.dbf";
    DbfCreate(orders,
              {"-n", "ORDERNO", "5", "0", "-n", "CUSTID", "4", "0", "-n", "TOTAL", "8", "2"});
    const char* sales[][3] = {{"10", "3", "99.90"},
                              {"11", "1", "5"},
                              {"12", "3", "12.5"},
                              {"13", "5", "40"},
                              {"14", "2", "7.25"}};
    for (const auto& s : sales) DbfAdd(orders, {s[0], s[1], s[2]});
  }

  // The caller's fields come after the fixed ones, and the site is left unchanged by the call
  // itself, so a test can run several requests against the same files.
  VeltroRun Run(Fields more) const {
    Fields fields = {{"ACTION", "SubmitExternalQuery"},
                     {"DBPATH", ""},
                     {"DBTYPE", "FoxPro 2.6"},
                     {"DBNAME", "fox"}};
    fields.insert(fields.end(), more.begin(), more.end());
    return site_.Run(fields);
  }

  GatewaySite site_;
  std::string folder_;
};

// The condition is written with GT, the gateway's form of the greater-than sign. It drops order 11
// with its total of 5, and the other four sort from 99.9 down to 7.25.
TEST_F(DbfGatewayTest, QueryWithWhereOrderByAndJoin) {
  VeltroRun run = Run({{"DBACTION", "Query"},
                       {"QUERYNAME", "Big orders"},
                       {"FIELDS0", "c.NAME, o.ORDERNO, o.TOTAL"},
                       {"FROM0", "customer c, orders o"},
                       {"WHERE0", "c.CUSTID = o.CUSTID AND o.TOTAL GT 7"},
                       {"ORDERBY0", "o.TOTAL DESC"}});
  EXPECT_TRUE(testing::HasResponseLine(run.output, "<TH ALIGN=CENTER>NAME")) << run.output;
  EXPECT_EQ(TableRows(run.output),
            (std::vector<std::string>{"Cid|10|99.9", "Eli|13|40", "Cid|12|12.5",
                                      "Bob &amp; Co|14|7.25"}));
  EXPECT_TRUE(
      testing::HasResponseLine(run.output,
                               "<TH ALIGN=RIGHT>Number of Records:</TH><TD ALIGN=RIGHT COLSPAN=3> "
                               "<I>4</I></TD></TR>"))
      << run.output;
}

TEST_F(DbfGatewayTest, ReportPagesThroughATable) {
  MakeDirs(folder_ + "/rpts");
  // The file is People.rpt while the request asks for "people", so the report too must be found in
  // any case.
  WriteFile(folder_ + "/rpts/People.rpt",
            "<REPORTHEADER>\n<HTML><BODY>\n</REPORTHEADER>\n"
            "<GROUPHEADER NAME=\"NAME\">\n</GROUPHEADER>\n<RECORDHEADER>\n</RECORDHEADER>\n"
            "<RECORD>\nrow <CurrentRecordNumber>: <FIELD NAME=\"NAME\"> of "
            "<TotalRecordNumber>\n</RECORD>\n<RECORDFOOTER>\n</RECORDFOOTER>\n"
            "<GROUPFOOTER>\n</GROUPFOOTER>\n<REPORTFOOTER>\n</BODY></HTML>\n</REPORTFOOTER>\n");
  // Ann, Bob, Cid and Eli match, which makes the total 4. MAXREC is the number of the last record
  // shown, not a page size: 2 to 3 shows Bob and Cid, and the form for the next page starts at 4.
  // Taken as a count, 3 would have let Eli in.
  VeltroRun run = Run({{"DBACTION", "Query"},
                       {"REPORTNAME", "people"},
                       {"FIELDS0", "NAME"},
                       {"FROM0", "Customer"},
                       {"WHERE0", "CITY = 'Oslo' OR CITY = 'Bergen'"},
                       {"ORDERBY0", "NAME"},
                       {"STARTREC", "2"},
                       {"MAXREC", "3"}});
  const std::string body = ResponseBody(run.output);
  EXPECT_NE(body.find("row 2: Bob &amp; Co of 4"), std::string::npos) << run.output;
  EXPECT_NE(body.find("row 3: Cid of 4"), std::string::npos) << run.output;
  EXPECT_EQ(body.find("Ann"), std::string::npos) << run.output;
  EXPECT_EQ(body.find("Eli"), std::string::npos) << run.output;
  EXPECT_NE(body.find("<INPUT TYPE=hidden NAME=\"STARTREC\" VALUE=\"4\">"), std::string::npos)
      << run.output;
}

TEST_F(DbfGatewayTest, RecordActionsAreNotSupportedAndChangeNothing) {
  // The whole file is compared at the end, so even a changed header byte would count as a change.
  const std::string before = ReadFile(folder_ + "/Orders.dbf");
  const struct {
    const char* action;
    Fields fields;
    const char* procedure;
  } cases[] = {
      {"AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.ORDERNO", "99"}}, "AddTBRecord"},
      {"EditDBRecord",
       {{"KEYFIELD0", "Orders.ORDERNO"}, {"KEYVALUE0", "10"}, {"Orders.TOTAL", "1"}},
       "EditTBRecord"},
      {"DeleteDBRecord", {{"KEYFIELD0", "Orders.ORDERNO"}, {"KEYVALUE0", "10"}}, "DeletersRecord"},
  };
  for (const auto& c : cases) {
    Fields fields = c.fields;
    fields.push_back({"DBACTION", c.action});
    const VeltroRun run = Run(fields);
    EXPECT_TRUE(
        testing::HasResponseLine(run.output, std::string("This Database type is NOT currently "
                                                         "supported by the ") +
                                                 c.procedure + " procedure."))
        << run.output;
  }
  EXPECT_EQ(ReadFile(folder_ + "/Orders.dbf"), before);
}

TEST_F(DbfGatewayTest, DamagedOrTruncatedTableEndsInTheErrorPage) {
  const std::string good = ReadFile(folder_ + "/Orders.dbf");
  std::string bad_header = good;
  // The length is stored low byte first, so ff 7f reads as 0x7FFF, or 32767, far more than this
  // small file holds.
  bad_header[8] = '\xff';  // header length beyond the file
  bad_header[9] = '\x7f';
  // An order record takes 1 + 5 + 4 + 8 = 18 bytes, so losing 20 cuts into the records even with
  // an end mark after them. Sixteen bytes do not fill the fixed 32-byte part of the header.
  for (const std::string& bytes :
       {bad_header, good.substr(0, good.size() - 20), good.substr(0, 16)}) {
    WriteFile(folder_ + "/Orders.dbf", bytes);
    // The query asks only for customer, yet damage in Orders.dbf fails it, because tables are
    // checked when the folder opens and not when they are read.
    const VeltroRun run = Run({{"DBACTION", "Query"}, {"FIELDS0", "NAME"}, {"FROM0", "customer"}});
    EXPECT_EQ(run.output.rfind("HTTP/1.0 500 Internal Error\r\n", 0), 0u) << run.output;
    // The quote around the file name appears in its escaped form because the message is written
    // into an HTML page.
    EXPECT_NE(run.output.find("Orders.dbf&#39; is damaged"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(error #3000)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(site_.data_root()), std::string::npos) << run.output;
  }
}

TEST_F(DbfGatewayTest, MissingTableAndSecuredDatabaseAreErrors) {
  VeltroRun run = Run({{"DBACTION", "Query"}, {"FIELDS0", "*"}, {"FROM0", "nothere"}});
  EXPECT_NE(run.output.find("nothere"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.rfind("HTTP/1.0 500 Internal Error\r\n", 0), 0u) << run.output;
  // Replaces the fixture's settings, turning PublicAccess from 1 to 0. The same folder that
  // answered the earlier requests now ends in error 9008.
  WriteFile(folder_ + "/fox.ini", "DBName=Fox Shop\r\nStatus=Online\r\nPublicAccess=0\r\n");
  run = Run({{"DBACTION", "Query"},
             {"FIELDS0", "*"},
             {"FROM0", "customer"},
             {"UID", "Admin"},
             {"PWD", ""}});
  EXPECT_NE(run.output.find("(error #9008)"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace testing
}  // namespace veltro
