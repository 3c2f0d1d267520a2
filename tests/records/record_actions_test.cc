// Adding, editing and deleting records through the real gateway, on real
// SQLite files that carry their own WWWSecurity rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "query_lines.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::CgiValues;
using testing::ExecSql;
using testing::Fields;
using testing::GatewaySite;
using testing::QueryLines;
using testing::ResponseLines;
using testing::VeltroRun;

// Sends add, edit and delete requests to the gateway and compares both the response and the rows
// left in the SQLite file. The fixture builds a shop with Orders and Items, settings that allow
// all three actions and rules that let everyone write. Tests about refusals remove that shop and
// build another with MakeShop. Run sends the action, and Orders or QueryLines then reads the file
// directly, so a success message alone does not satisfy a test that also checks rows.
// KeyedRecordsTest adds four Orders rows for the edits and deletes that look up a record by key.
constexpr char kAllRights[] =
    "DBName=Shop\r\nDBAName=Pat\r\nStatus=Online\r\nPublicAccess=1\r\n"
    "RecordAddAllowed=1\r\nRecordEditAllowed=1\r\nRecordDeleteAllowed=1\r\n";

// The write tests vary TableName, RecWritePublic and PrivateRecWriteList. The read columns are
// filled in but do not decide whether a write is granted.
constexpr char kRulesTable[] =
    "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecReadPublic TEXT,"
    " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);";
// Both tables need a row of their own, because a table without one refuses writes.
constexpr char kWriteAll[] =
    "INSERT INTO WWWSecurity VALUES ('Orders','NEW','Yes',NULL,'Yes',NULL);"
    "INSERT INTO WWWSecurity VALUES ('Items','NEW','Yes',NULL,'Yes',NULL);";

// Edits and deletes are refused with this same line, although its wording speaks of adding.
constexpr char kNoWriteAccess[] =
    "You do NOT have write access to table: Orders in database: Shop. No record was added";

// A report that lists OrderID:Note of every record it is given.
constexpr char kListReport[] =
    "<REPORTHEADER>\r\n<HTML><BODY>\r\n</REPORTHEADER>\r\n"
    "<GROUPHEADER NAME=\"\">\r\n</GROUPHEADER>\r\n"
    "<RECORDHEADER>\r\n</RECORDHEADER>\r\n"
    "<RECORD>\r\n<LI><FIELD NAME=\"OrderID\">:<FIELD NAME=\"Note\">\r\n</RECORD>\r\n"
    "<RECORDFOOTER>\r\n</RECORDFOOTER>\r\n<GROUPFOOTER>\r\n</GROUPFOOTER>\r\n"
    "<REPORTFOOTER>\r\n<P>Total <TotalRecordNumber></BODY></HTML>\r\n</REPORTFOOTER>\r\n";

// The site belongs to the fixture object, and GoogleTest makes a new one for each test, so rows
// and settings do not carry over between tests. Within one test they do, from one Run to the next.
class RecordActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeShop(kAllRights, std::string(kRulesTable) + kWriteAll); }

  // The rules run in the same batch after both tables are created, so they may also insert rows
  // into Orders or Items. CREATE TABLE fails if the table already exists, so a test that calls
  // this again must first remove the shop folder.
  void MakeShop(const std::string& settings, const std::string& rules_sql) {
    site_.AddDatabase("shop", settings);
    ExecSql(db(),
            "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT DEFAULT"
            " 'walk-in', Qty INTEGER, Note TEXT);"
            "CREATE TABLE Items (Name TEXT, Qty INTEGER NOT NULL);" +
                rules_sql);
  }
  std::string db() const { return site_.DatabaseFile("shop"); }
  // OrderID is an INTEGER PRIMARY KEY and therefore the rowid, so the lines come in OrderID order.
  // A line reads OrderID|Customer|Qty|Note, for example 1|Ann|2|a.
  std::vector<std::string> Orders() const {
    return QueryLines(db(), "SELECT * FROM Orders ORDER BY rowid");
  }
  // Reports live in the shop folder, so one added before that folder is removed and rebuilt is
  // lost with it.
  void AddReport(const std::string& name, const std::string& text) {
    testing::MakeDirs(site_.data_root() + "shop/rpts");
    testing::WriteFile(site_.data_root() + "shop/rpts/" + name + ".rpt", text);
  }
  // The list is taken by value, so putting DBACTION in front leaves the caller's fields unchanged
  // and the same list can serve several actions.
  VeltroRun Run(const std::string& action, Fields more, const CgiValues& cgi = CgiValues()) {
    more.insert(more.begin(), {"DBACTION", action});
    return site_.Run(GatewaySite::Form("shop", more), cgi);
  }

  GatewaySite site_;
};

TEST_F(RecordActionsTest, WriteRulesDecideWhetherTheAddRuns) {
  struct Case {
    const char* what;
    const char* rules_sql;
    const char* user;
    bool granted;
  };
  const std::string rules = kRulesTable;
  // The first row whose TableName equals the table, case included, decides alone; later rows are
  // not consulted. Write access needs RecWritePublic to be exactly Yes, or the user to appear as a
  // whole name in the private list. In 'alice, bob;carol' both the comma and the semicolon
  // separate names, and the blank before bob is ignored, so bob is found. With 'alice, bobby' he
  // is not.
  const Case cases[] = {
      {"no WWWSecurity table", "", "bob", false},
      {"no row for the table",
       "INSERT INTO WWWSecurity VALUES ('Items','NEW','Yes',NULL,'Yes',NULL);", "bob", false},
      {"the first row refuses, a later one would grant",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'No',NULL);"
       "INSERT INTO WWWSecurity VALUES ('Orders','2','Yes',NULL,'Yes','bob');",
       "bob", false},
      {"the first row grants, a later one would refuse",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'Yes',NULL);"
       "INSERT INTO WWWSecurity VALUES ('Orders','2','Yes',NULL,'No',NULL);",
       "", true},
      {"public in lower case",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','yes',NULL,'yes',NULL);", "bob", false},
      {"table name compared with its case",
       "INSERT INTO WWWSecurity VALUES ('orders','1','Yes',NULL,'Yes',NULL);", "bob", false},
      {"listed as a whole name",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No','alice, bob;carol');", "bob",
       true},
      {"part of another listed name",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No','alice, bobby');", "bob",
       false},
      {"the start of the only listed name",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No','administrator');", "admin",
       false},
      {"listed in another case",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No','alice, bobby');", "Alice",
       false},
      {"a Null list", "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No',NULL);", "bob",
       false},
      {"a user the web server did not authenticate",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No','alice, bobby');", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RemoveTree(site_.data_root() + "shop");
    // An empty rules text leaves out the WWWSecurity table itself, not just its rows, and writes
    // must then be refused.
    MakeShop(kAllRights, *c.rules_sql ? rules + c.rules_sql : "");
    CgiValues cgi;
    cgi.authenticated_username = c.user;
    const VeltroRun run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Qty", "3"}}, cgi);
    // Exactly one of the two lines must appear, and the row count read from the file must agree
    // with it. A refusal that still stored the record would fail here.
    EXPECT_EQ(testing::HasResponseLine(run.output, "Added 1 record(s)."), c.granted) << run.output;
    EXPECT_EQ(testing::HasResponseLine(run.output, kNoWriteAccess), !c.granted) << run.output;
    EXPECT_EQ(Orders().size(), c.granted ? 1u : 0u);
  }
}

// A Yes/No column never reads as "Yes", whatever it holds.
TEST_F(RecordActionsTest, YesNoPublicColumnIsNotPublic) {
  testing::RemoveTree(site_.data_root() + "shop");
  // The read columns are left out of this table, and the add for carol below still works without
  // them.
  MakeShop(kAllRights,
           "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecWritePublic YESNO,"
           " PrivateRecWriteList TEXT);"
           "INSERT INTO WWWSecurity VALUES ('Orders','1',1,'carol');");
  CgiValues cgi;
  cgi.authenticated_username = "bob";
  VeltroRun run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}}, cgi);
  EXPECT_TRUE(testing::HasResponseLine(run.output, kNoWriteAccess)) << run.output;
  // The same row grants carol through the private list. This shows that bob was refused because of
  // the public column and not because the rule could not be read.
  cgi.authenticated_username = "carol";
  run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}}, cgi);
  EXPECT_TRUE(testing::HasResponseLine(run.output, "Added 1 record(s).")) << run.output;
}

TEST_F(RecordActionsTest, RefusalsWriteTheirLineAndChangeNothing) {
  ExecSql(db(), "INSERT INTO Orders VALUES (1, 'Ann', 2, 'a');");
  // Every case below rebuilds the shop with this same single row, so one snapshot serves for all
  // of them.
  const std::vector<std::string> before = Orders();
  const Fields add = {{"TABLENAME0", "Orders"}, {"Orders.Qty", "9"}};
  // The key matches the stored row and Qty 9 differs from its 2, so an edit or delete that went
  // ahead would show in the comparison.
  const Fields key = {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}, {"Orders.Qty", "9"}};
  struct Case {
    const char* action;
    Fields fields;
    std::string settings;
    std::string rules_sql;
    std::string line;
  };
  const std::string no_rights = "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n";
  const std::string deny = std::string(kRulesTable) +
                           "INSERT INTO WWWSecurity VALUES ('Orders','NEW','Yes',NULL,'No',NULL);";
  // The first three cases have neither the rights in the settings nor a WWWSecurity table. They
  // expect the line about the settings, so the settings must be checked before the rules. The last
  // case has the rights but no rules, and shows that a table name is escaped when it is written
  // into the page.
  const Case cases[] = {
      {"AddDBRecord", add, no_rights, "", "Adding records is not allowed for database: Shop."},
      {"EditDBRecord", key, no_rights, "", "Editing records is not allowed for database: Shop."},
      {"DeleteDBRecord", key, no_rights, "", "Deleting records is not allowed for database: Shop."},
      {"AddDBRecord", add, kAllRights, deny, kNoWriteAccess},
      {"EditDBRecord", key, kAllRights, deny, kNoWriteAccess},
      {"DeleteDBRecord", key, kAllRights, deny, kNoWriteAccess},
      {"AddDBRecord",
       {{"TABLENAME0", "a<b>"}},
       kAllRights,
       "CREATE TABLE \"a<b>\" (x);",
       "You do NOT have write access to table: a&lt;b&gt; in database: Shop. No record was "
       "added"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + ": " + c.line);
    testing::RemoveTree(site_.data_root() + "shop");
    MakeShop(c.settings, c.rules_sql + "INSERT INTO Orders VALUES (1, 'Ann', 2, 'a');");
    const VeltroRun run = Run(c.action, c.fields);
    // Zero means that the response is no error page: a refusal is an ordinary answer with a line
    // of its own.
    EXPECT_EQ(testing::ErrorPageNumber(run.output), 0) << run.output;
    EXPECT_TRUE(testing::HasResponseLine(run.output, c.line)) << run.output;
    EXPECT_EQ(Orders(), before);
  }
}

// The other engine types are not served; the file is never opened or made.
TEST_F(RecordActionsTest, OtherDatabaseTypesAreNotSupported) {
  // The procedure names are compared literally, and they do not follow the action names:
  // DeleteDBRecord answers with DeletersRecord.
  const struct {
    const char* action;
    Fields fields;
    const char* line;
  } cases[] = {
      {"AddDBRecord", {{"TABLENAME0", "Orders"}}, "AddTBRecord"},
      {"EditDBRecord", {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}}, "EditTBRecord"},
      {"DeleteDBRecord", {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}}, "DeletersRecord"},
  };
  site_.AddDatabase("fox", kAllRights);
  for (const auto& c : cases) {
    Fields fields = GatewaySite::Form("fox", c.fields);
    fields.push_back({"DBACTION", c.action});
    // Form has already put a DBTYPE in the list, so its value is changed in place instead of
    // adding a second field of the same name.
    for (auto& [name, value] : fields) {
      if (name == "DBTYPE") value = "FoxPro 2.6";
    }
    const VeltroRun run = site_.Run(fields);
    EXPECT_TRUE(testing::HasResponseLine(
        run.output, std::string("This Database type is NOT currently supported by the ") + c.line +
                        " procedure."))
        << run.output;
  }
  // Only settings were set up for fox, so a file at this path would mean that a request had
  // created it.
  EXPECT_FALSE(std::filesystem::exists(site_.data_root() + "fox/fox.FDB"));
}

TEST_F(RecordActionsTest, AddFillsOnlyTheFieldsTheFormNamesExactly) {
  // Two TABLENAME fields add two records, and both are filled from the same values. The text
  // NOT-FOUND counts as no value and leaves Note Null, and an empty Customer leaves the default
  // walk-in. The lower-case orders.Qty does not replace the 5, and a field the table lacks is
  // ignored without an error.
  const VeltroRun run = Run("AddDBRecord", {{"TABLENAME0", "Orders"},
                                            {"TABLENAME1", "Orders"},
                                            {"Orders.Qty", "5"},
                                            {"Orders.Note", "NOT-FOUND"},
                                            {"Orders.Customer", ""},
                                            {"orders.Qty", "9"},
                                            {"Orders.Nothing", "x"}});
  EXPECT_TRUE(testing::HasResponseLine(run.output, "Added 2 record(s).")) << run.output;
  EXPECT_EQ(Orders(), (std::vector<std::string>{"1|walk-in|5|<null>", "2|walk-in|5|<null>"}));
}

// Each add is saved before the next starts; a record the engine refuses is
// not stored, and the request ends in the error page.
TEST_F(RecordActionsTest, RefusedRecordKeepsEarlierRecordsOfTheRequest) {
  const struct {
    const char* what;
    Fields items;
  } cases[] = {
      {"a value that is no number", {{"Items.Name", "pen"}, {"Items.Qty", "many"}}},
      {"a required field left out", {{"Items.Name", "pen"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case saved, so that the count of 1 below belongs to this request.
    ExecSql(db(), "DELETE FROM Orders;");
    // Orders comes first, so its record is already saved when the one for Items fails.
    Fields fields = {{"TABLENAME0", "Orders"}, {"TABLENAME1", "Items"}, {"Orders.Qty", "1"}};
    fields.insert(fields.end(), c.items.begin(), c.items.end());
    const VeltroRun run = Run("AddDBRecord", fields);
    EXPECT_GT(testing::ErrorPageNumber(run.output), 0) << run.output;
    EXPECT_EQ(Orders().size(), 1u);
    EXPECT_TRUE(QueryLines(db(), "SELECT * FROM Items").empty());
  }
}

// Table names from the form only ever name a table; they never become SQL.
TEST_F(RecordActionsTest, TableNamesThatAreNoTableEndInTheErrorPage) {
  // The names cover a table that does not exist, a whole statement, a second statement after a
  // semicolon, and a quote that would end a quoted name early. All must give the same error
  // number.
  const char* const names[] = {"Customers", "SELECT * FROM Orders", "Orders; DROP TABLE Items",
                               "Orders\" (x) --"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const VeltroRun add = Run("AddDBRecord", {{"TABLENAME0", name}});
    EXPECT_EQ(testing::ErrorPageNumber(add.output), 3078) << add.output;
    // An edit has no TABLENAME field; it takes the table from the part of KEYFIELD before the dot,
    // so the name is sent that way.
    const VeltroRun edit =
        Run("EditDBRecord", {{"KEYFIELD0", std::string(name) + ".Qty"}, {"KEYVALUE0", "1"}});
    EXPECT_EQ(testing::ErrorPageNumber(edit.output), 3078) << edit.output;
  }
  // The three tables are Orders, Items and WWWSecurity. A DROP that ran would lower the count, and
  // a table made under one of these names would raise it.
  EXPECT_EQ(QueryLines(db(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"3"});
  EXPECT_TRUE(Orders().empty());
}

TEST_F(RecordActionsTest, AddThatCannotOpenTheDatabaseIsExclusiveUse) {
  // Removes the database file alone and leaves the settings in place, so the request is still
  // allowed and fails only when it opens the file.
  testing::RemoveTree(db());
  const VeltroRun run = Run("AddDBRecord", {{"TABLENAME0", "Orders"}});
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 3045) << run.output;
}

TEST_F(RecordActionsTest, AddWithReportShowsTheNewRecordOnly) {
  // The existing record 7 makes SQLite number the new one 8, so the report must contain 8:new and
  // nothing of the old record. The report also takes the place of the Added line.
  ExecSql(db(), "INSERT INTO Orders VALUES (7, 'Ann', 2, 'old');");
  AddReport("LIST", kListReport);
  const VeltroRun run = Run(
      "AddDBRecord", {{"TABLENAME0", "Orders"}, {"Orders.Note", "new"}, {"REPORTNAME", "LIST"}});
  EXPECT_NE(run.output.find("<LI>8:new"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("old"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("record(s)."), std::string::npos) << run.output;
}

class KeyedRecordsTest : public RecordActionsTest {
 protected:
  // The base SetUp has to run first, since it creates the table these rows go into. The value 12
  // is used twice on purpose: as Qty in orders 1, 2 and 13 and as the OrderID of another row, so a
  // lookup in the wrong field changes the wrong record.
  void SetUp() override {
    RecordActionsTest::SetUp();
    ExecSql(db(),
            "INSERT INTO Orders VALUES (1, 'Ann', 12, 'a');"
            "INSERT INTO Orders VALUES (2, 'Bob', 12, 'b');"
            "INSERT INTO Orders VALUES (12, 'Cy', 3, 'c');"
            "INSERT INTO Orders VALUES (13, 'Di', 12, NULL);");
  }
};

TEST_F(KeyedRecordsTest, EditChangesOnlyTheFirstMatchingRecord) {
  const struct {
    const char* key_field;
    const char* key_value;
    std::vector<std::string> after;
  } cases[] = {
      {"Orders.Qty", "12", {"1|Ann|12|edited", "2|Bob|12|b", "12|Cy|3|c", "13|Di|12|<null>"}},
      {"Orders.OrderID", "12", {"1|Ann|12|a", "2|Bob|12|b", "12|Cy|3|edited", "13|Di|12|<null>"}},
      {"Orders.Customer", "Di", {"1|Ann|12|a", "2|Bob|12|b", "12|Cy|3|c", "13|Di|12|edited"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_field);
    const std::vector<std::string> before = Orders();
    const VeltroRun run =
        Run("EditDBRecord",
            {{"KEYFIELD0", c.key_field}, {"KEYVALUE0", c.key_value}, {"Orders.Note", "edited"}});
    EXPECT_TRUE(testing::HasResponseLine(run.output, std::string("Requested record: ") +
                                                         c.key_field + " = " + c.key_value +
                                                         " was successfully updated."))
        << run.output;
    EXPECT_EQ(Orders(), c.after);
    // Puts the notes back for the next case; ELSE NULL restores order 13. The ASSERT after it
    // stops the test if that fails, because later cases would then compare against wrong rows.
    ExecSql(db(),
            "UPDATE Orders SET Note = CASE OrderID WHEN 1 THEN 'a' WHEN 2 THEN 'b'"
            " WHEN 12 THEN 'c' ELSE NULL END;");
    ASSERT_EQ(Orders(), before);
  }
}

// The key field itself can be changed; a second key pair is its own call.
TEST_F(KeyedRecordsTest, EditRunsOncePerKeyPair) {
  const VeltroRun run = Run("EditDBRecord", {{"KEYFIELD0", "Orders.Customer"},
                                             {"KEYVALUE0", "Ann"},
                                             {"KEYFIELD1", "Orders.Customer"},
                                             {"KEYVALUE1", "Bob"},
                                             {"Orders.Customer", "Eve"}});
  EXPECT_EQ(testing::ErrorPageNumber(run.output), 0) << run.output;
  // Both pairs write the same Customer value. The first turns Ann into Eve and the second turns
  // Bob into Eve; if only the first pair ran, Bob would still be there.
  EXPECT_EQ(QueryLines(db(), "SELECT Customer FROM Orders ORDER BY rowid"),
            (std::vector<std::string>{"Eve", "Eve", "Cy", "Di"}));
}

TEST_F(KeyedRecordsTest, KeysThatMatchNothingWriteTheNotFoundLine) {
  const std::vector<std::string> before = Orders();
  // Order 12 exists, so the key written with backticks would match if they were read as SQL
  // quoting. The missing field Price must give the same line as a value that matches nothing, not
  // the error page.
  const struct {
    const char* key_field;
    const char* key_value;
  } cases[] = {
      {"Orders.Qty", "99"},       {"Orders.Customer", "ann"},  // case matters
      {"Orders.Note", ""},                                     // Null equals nothing
      {"Orders.Price", "12"},                                  // no such field
      {"Orders.`OrderID`", "12"},                              // a name, never SQL
      {"Orders.<b>", "<i>&"},                                  // written escaped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_field);
    // The one key with markup characters comes back escaped, so its expected text is written out;
    // the others appear just as they were sent.
    const std::string shown = std::string(c.key_field) == "Orders.<b>"
                                  ? "Orders.&lt;b&gt; = &lt;i&gt;&amp;"
                                  : std::string(c.key_field) + " = " + c.key_value;
    const Fields fields = {
        {"KEYFIELD0", c.key_field}, {"KEYVALUE0", c.key_value}, {"Orders.Note", "x"}};
    // Edit and delete word their not-found lines differently, and only the edit names the
    // database, so each is checked against its own text.
    const VeltroRun edit = Run("EditDBRecord", fields);
    EXPECT_TRUE(testing::HasResponseLine(
        edit.output, "The requested record: " + shown + " was NOT found in database: Shop."))
        << edit.output;
    const VeltroRun del = Run("DeleteDBRecord", fields);
    EXPECT_TRUE(
        testing::HasResponseLine(del.output, "Requested record: " + shown + " was NOT found!"))
        << del.output;
  }
  EXPECT_EQ(Orders(), before);
}

// The key's field is found with case ignored, as field names are everywhere;
// the key value still matches exactly.
TEST_F(KeyedRecordsTest, KeyFieldNamesIgnoreCase) {
  VeltroRun run =
      Run("EditDBRecord",
          {{"KEYFIELD0", "Orders.orderid"}, {"KEYVALUE0", "12"}, {"Orders.Note", "edited"}});
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.orderid = 12 was successfully updated."))
      << run.output;
  // The first pair deletes Bob. The second finds the field but not the value, since di differs
  // from Di in case. Both lines stand in one response: a key that misses does not undo the delete
  // before it.
  run = Run("DeleteDBRecord", {{"KEYFIELD0", "Orders.CUSTOMER"},
                               {"KEYVALUE0", "Bob"},
                               {"KEYFIELD1", "Orders.customer"},
                               {"KEYVALUE1", "di"}});
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.CUSTOMER = Bob was successfully deleted."))
      << run.output;
  EXPECT_TRUE(
      testing::HasResponseLine(run.output, "Requested record: Orders.customer = di was NOT found!"))
      << run.output;
  EXPECT_EQ(Orders(),
            (std::vector<std::string>{"1|Ann|12|a", "12|Cy|3|edited", "13|Di|12|<null>"}));
}

TEST_F(KeyedRecordsTest, KeyFieldWithoutDotIsAnInvalidArgument) {
  const std::vector<std::string> before = Orders();
  // The part before the dot names the table, so a key without one cannot be looked up. Both
  // actions must end in error 5 and leave the rows alone, even though an order 1 exists.
  for (const char* action : {"EditDBRecord", "DeleteDBRecord"}) {
    const VeltroRun run =
        Run(action, {{"KEYFIELD0", "OrderID"}, {"KEYVALUE0", "1"}, {"Orders.Note", "x"}});
    EXPECT_EQ(testing::ErrorPageNumber(run.output), 5) << run.output;
  }
  EXPECT_EQ(Orders(), before);
}

// The first pair matches orders 1, 2 and 13 by Qty and removes only order 1. The second removes
// order 12 by its number, which leaves 2 and 13.
TEST_F(KeyedRecordsTest, DeleteRemovesOnlyTheFirstMatchingRecord) {
  const VeltroRun run = Run("DeleteDBRecord", {{"KEYFIELD0", "Orders.Qty"},
                                               {"KEYVALUE0", "12"},
                                               {"KEYFIELD1", "Orders.OrderID"},
                                               {"KEYVALUE1", "12"}});
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.Qty = 12 was successfully deleted."))
      << run.output;
  EXPECT_TRUE(testing::HasResponseLine(
      run.output, "Requested record: Orders.OrderID = 12 was successfully deleted."))
      << run.output;
  EXPECT_EQ(Orders(), (std::vector<std::string>{"2|Bob|12|b", "13|Di|12|<null>"}));
}

// The report walks the whole table first; the record deleted afterwards is
// still the matched one, not the one the report stopped on.
TEST_F(KeyedRecordsTest, DeleteWithReportShowsTheTableBeforeTheDelete) {
  AddReport("LIST", kListReport);
  const VeltroRun run =
      Run("DeleteDBRecord",
          {{"KEYFIELD0", "Orders.Customer"}, {"KEYVALUE0", "Bob"}, {"REPORTNAME", "LIST"}});
  // Order 13 has a Null Note, so nothing is expected after its colon.
  for (const char* shown : {"<LI>1:a", "<LI>2:b", "<LI>12:c", "<LI>13:"}) {
    EXPECT_NE(run.output.find(shown), std::string::npos) << shown << "\n" << run.output;
  }
  EXPECT_EQ(run.output.find("successfully"), std::string::npos) << run.output;
  // Bob is gone although the report ended on order 13, and the report has replaced the success
  // line.
  EXPECT_EQ(Orders(), (std::vector<std::string>{"1|Ann|12|a", "12|Cy|3|c", "13|Di|12|<null>"}));
}

TEST_F(KeyedRecordsTest, EditWithReportShowsTheSavedValues) {
  AddReport("LIST", kListReport);
  // The report must show the new note, so the edit has to be saved before the report reads the
  // record.
  const VeltroRun run = Run("EditDBRecord", {{"KEYFIELD0", "Orders.OrderID"},
                                             {"KEYVALUE0", "2"},
                                             {"Orders.Note", "saved"},
                                             {"REPORTNAME", "LIST"}});
  EXPECT_NE(run.output.find("<LI>2:saved"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("successfully"), std::string::npos) << run.output;
}

// Uses the base fixture because its Orders table is empty. The two actions differ here: the edit
// writes its usual not-found line, while the delete ends in error 3021. On a table with rows, a
// delete that matches nothing writes a not-found line instead.
TEST_F(RecordActionsTest, EmptyTableEditsNothingAndDeleteEndsInTheErrorPage) {
  const Fields key = {{"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "1"}};
  const VeltroRun edit = Run("EditDBRecord", key);
  EXPECT_TRUE(testing::HasResponseLine(
      edit.output,
      "The requested record: Orders.OrderID = 1 was NOT found in database: "
      "Shop."))
      << edit.output;
  const VeltroRun del = Run("DeleteDBRecord", key);
  EXPECT_EQ(testing::ErrorPageNumber(del.output), 3021) << del.output;
}

}  // namespace
}  // namespace veltro
