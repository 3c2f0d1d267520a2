// The rules check on its own, for what the record actions never ask (READ,
// record ids, other modes), for how private lists name users and for rule
// tables the check cannot read. The
// write cases that forms meet are run through the gateway in
// record_actions_test.cc.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/sqlite/sqlite_engine.h"
#include "records/records.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::ExecSql;

// Runs CheckRecordSecurity directly against small SQLite files, without the gateway. Each case
// builds a database from its own rule SQL, asks for one user, record id and mode on table Orders,
// and compares the answer with the expected one. The cases cover rules that are absent, match, do
// not match or cannot be read. RecID has no declared type here, so SQLite keeps a number stored in
// it as a number; a TEXT column would turn the 7 of one case into '7' before the check saw it.
constexpr const char* kRulesTable =
    "CREATE TABLE WWWSecurity (TableName TEXT, RecID, RecReadPublic TEXT,"
    " PrivateRecReadList TEXT, RecWritePublic TEXT, PrivateRecWriteList TEXT);";

// One question to the check and its expected answer. Unlike in BrokenRules below, rules_sql holds
// only the INSERT statements; the loop puts kRulesTable in front of them.
struct SecurityCase {
  const char* what;
  const char* rules_sql;  // run on an empty database; "" leaves it without rules
  const char* user;
  const char* record_id;
  const char* mode;
  bool granted;
};

class RecordSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { workspace_ = engine_.CreateWorkspace("WS1", "Admin", ""); }

  // A fresh database holding one data table and the given rules.
  std::string MakeDatabase(const std::string& name, const std::string& rules_sql) {
    // The name becomes the file name, so it must differ between calls in one test: a second call
    // with the same name would meet an Orders table that already exists.
    const std::string path = dir_.path() + "/" + name + ".MDB";
    // Orders comes first and the rules are appended, so an empty rules_sql still gives a valid
    // database, one that has no WWWSecurity table at all.
    ExecSql(path, "CREATE TABLE Orders (OrderID INTEGER, Qty INTEGER);" + rules_sql);
    return path;
  }

  // Asks about table Orders whatever the case, so a rule row for 'Items' always belongs to another
  // table. The request carries nothing but the user name, and the database is opened and closed
  // again for each question.
  bool Check(const std::string& path, const std::string& user, const std::string& record_id,
             const std::string& mode) {
    Request request;
    request.cgi.request.AuthenticatedUsername = user;
    std::unique_ptr<db::Database> database = workspace_->OpenDatabase(path, false, false);
    const bool granted = CheckRecordSecurity(request, *database, "Orders", record_id, mode);
    database->Close();
    return granted;
  }

  testing::TempDir dir_;
  // Declared before workspace_, so it is destroyed after the workspace it created.
  db::SqliteEngine engine_;
  std::unique_ptr<db::Workspace> workspace_;
};

TEST_F(RecordSecurityTest, AnswersByFirstMatchingRule) {
  const std::string rules = kRulesTable;
  // Most rows have RecID '1' while the question is about "NEW": they match because NEW looks at
  // the table name alone. Having no rules table and having no row for Orders are different cases:
  // the first grants READ, the second refuses it.
  const SecurityCase cases[] = {
      {"no rules table: read granted", "", "bob", "NEW", "READ", true},
      {"no rules table: write refused", "", "bob", "NEW", "WRITE", false},
      {"no rules table: other mode refused", "", "bob", "NEW", "NEW", false},
      {"no row for the table: read refused",
       "INSERT INTO WWWSecurity VALUES ('Items','NEW','Yes',NULL,'Yes',NULL);", "bob", "NEW",
       "READ", false},
      {"read public", "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'No',NULL);", "",
       "NEW", "READ", true},
      {"read public does not grant write",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'No',NULL);", "bob", "NEW", "WRITE",
       false},
      {"read list grants the listed user",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No','carol;bob',"
       "'No',NULL);",
       "bob", "NEW", "READ", true},
      {"read list names no part of a name",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No','carol;bobby',"
       "'No',NULL);",
       "bob", "NEW", "READ", false},
      {"read list refuses another case",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No','bob','No',NULL);", "Bob", "NEW", "READ",
       false},
      {"an empty list names nobody, not even the empty user",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No','','No','');", "", "NEW", "READ", false},
      {"a matching row with any other mode refuses",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'Yes',NULL);", "bob", "NEW",
       "DELETE", false},
      {"record id picks its own row",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','No',NULL,'No',NULL);"
       "INSERT INTO WWWSecurity VALUES ('Orders','2','Yes',NULL,'Yes',NULL);",
       "bob", "2", "READ", true},
      {"record id compared by text form of a number",
       "INSERT INTO WWWSecurity VALUES ('Orders',7,'Yes',NULL,'Yes',NULL);", "bob", "7", "WRITE",
       true},
      {"record id without a row refuses",
       "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes',NULL,'Yes',NULL);", "bob", "3", "READ",
       false},
      {"a Null RecID matches no record id, not even the empty one",
       "INSERT INTO WWWSecurity VALUES ('Orders',NULL,'Yes',NULL,'Yes',NULL);", "bob", "", "READ",
       false},
      {"NEW ignores RecID, even a Null one",
       "INSERT INTO WWWSecurity VALUES ('Orders',NULL,'Yes',NULL,'Yes',NULL);", "bob", "NEW",
       "WRITE", true},
  };
  int n = 0;
  for (const SecurityCase& c : cases) {
    // An empty rules_sql must leave out kRulesTable too; otherwise the "no rules table" cases
    // would run on an empty rules table. `rules` is a std::string because two C strings cannot be
    // joined with +.
    const std::string sql = *c.rules_sql ? rules + c.rules_sql : "";
    const std::string path = MakeDatabase("db" + std::to_string(n++), sql);
    EXPECT_EQ(Check(path, c.user, c.record_id, c.mode), c.granted) << c.what;
  }
}

// A list names whole users, whatever separates them: a name bounded by the
// list's ends or by anything but an ASCII letter, a digit, "_-.@\" or a byte of a
// non-ASCII character. Letter case counts.
TEST_F(RecordSecurityTest, PrivateListsNameWholeUsers) {
  // The lists cannot simply be split at separators: a space parts "alice bob" into two users, yet
  // "mary ann" is found as one name, bounded by the space before it and the end of the list. In
  // "bobby, bob" the first "bob" is followed by a letter and does not count, but the second does.
  const struct {
    const char* list;
    const char* user;
    bool listed;
  } cases[] = {
      {"alice, bob;carol", "bob", true},
      {"alice, bob;carol", "alice", true},
      {"alice, bob;carol", "carol", true},
      {"alice bob", "bob", true},
      {"bob", "bob", true},
      {"(bob)", "bob", true},
      {"alice\tbob\r\n", "bob", true},
      {"bobby, bob", "bob", true},  // a later whole occurrence counts
      {"joe; mary ann", "mary ann", true},
      {"CORP\\bob, carol", "CORP\\bob", true},
      {"ren\xc3\xa9;joe", "ren\xc3\xa9", true},
      {"bobby", "bob", false},
      {"bobbob", "bob", false},
      {"administrator", "a", false},
      {"administrator", "admin", false},
      {"administrator", "administrator", true},
      {"bob_2 bob-2 bob.smith bob@example.com CORP\\bob 2bob", "bob", false},
      {"ren\xc3\xa9", "ren", false},
      {"bob", "Bob", false},
      {"Bob", "bob", false},
      {"alice, bob", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " in " + c.list);
    // The lists hold no quote, so they go into the statement as written.
    const std::string path = MakeDatabase(
        "list" + std::to_string(n++), std::string(kRulesTable) +
                                          "INSERT INTO WWWSecurity VALUES ('Orders','1','No','" +
                                          c.list + "','No','" + c.list + "');");
    EXPECT_EQ(Check(path, c.user, "NEW", "WRITE"), c.listed);
    EXPECT_EQ(Check(path, c.user, "NEW", "READ"), c.listed);
  }
}

// A rule table the check cannot read decides by mode alone, like no table.
TEST_F(RecordSecurityTest, UnreadableRulesGrantReadAndRefuseWrite) {
  // Here rules_sql creates the rules table itself, since the missing columns are the point of each
  // case.
  struct BrokenRules {
    const char* what;
    const char* rules_sql;
  };
  // The rows are chosen so that reading them would give another answer. In the first, the public
  // columns say 'No' to READ and 'Yes' to WRITE, the reverse of what is expected. In the second, a
  // readable table without a row for Orders would refuse READ.
  const BrokenRules cases[] = {
      {
          "no RecID column",
          "CREATE TABLE WWWSecurity (TableName TEXT, RecReadPublic TEXT,"
          " RecWritePublic TEXT);"
          "INSERT INTO WWWSecurity VALUES ('Orders','No','Yes');",
      },
      {
          "no TableName column, the row for another table",
          "CREATE TABLE WWWSecurity (Tbl TEXT, RecID TEXT, RecReadPublic TEXT,"
          " RecWritePublic TEXT);"
          "INSERT INTO WWWSecurity VALUES ('Items','1','No','Yes');",
      },
      {
          "no list column where the public one says no",
          "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT,"
          " RecReadPublic TEXT, RecWritePublic TEXT);"
          "INSERT INTO WWWSecurity VALUES ('Orders','1','No','No');",
      },
  };
  int n = 0;
  for (const BrokenRules& c : cases) {
    const std::string path = MakeDatabase("bad" + std::to_string(n++), c.rules_sql);
    EXPECT_TRUE(Check(path, "bob", "NEW", "READ")) << c.what;
    EXPECT_FALSE(Check(path, "bob", "NEW", "WRITE")) << c.what;
    EXPECT_FALSE(Check(path, "bob", "NEW", "OTHER")) << c.what;
  }
}

// The list column is only read when the public one does not grant.
TEST_F(RecordSecurityTest, PublicRuleNeedsNoListColumn) {
  // The write list column is missing, but the public 'Yes' settles the answer before it is needed.
  // Were the table treated as unreadable, WRITE would be refused, so the grant shows that the row
  // was used.
  const std::string path = MakeDatabase("public",
                                        "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT,"
                                        " RecWritePublic TEXT);"
                                        "INSERT INTO WWWSecurity VALUES ('Orders','1','Yes');");
  // The empty user is on no list, so only the public rule can grant this.
  EXPECT_TRUE(Check(path, "", "NEW", "WRITE"));
}

}  // namespace
}  // namespace veltro
