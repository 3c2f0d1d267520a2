// Record set sources: a table name or exactly one SELECT. Whatever else a
// form sends fails with an engine error and leaves the file as it was.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>

#include "db/sqlite/sqlite_database.h"
#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  return names;
}

using SourceTest = DbTest;

TEST_F(SourceTest, EverySourceButOneSelectFailsAndLeavesTheFileUnchanged) {
  const char* const kSources[] = {
      "DELETE FROM Orders",
      "UPDATE Orders SET Qty = 0",
      "INSERT INTO Orders (Item) VALUES ('x')",
      "REPLACE INTO Orders (OrderID, Item) VALUES (1, 'x')",
      "DROP TABLE Orders",
      "CREATE TABLE Extra (a)",
      "CREATE TEMP TABLE Extra AS SELECT 1",
      "ATTACH DATABASE 'other.db' AS other",
      "PRAGMA user_version = 7",
      "PRAGMA journal_mode = WAL",
      "SELECT 1; DELETE FROM Orders",
      "SELECT * FROM Orders; SELECT 1",
      "SELECT * FROM Orders; DROP TABLE Orders",
      "DELETE FROM Orders; SELECT * FROM Orders",
      "SELECT load_extension('/tmp/nothing.so')",
      "WITH doomed AS (SELECT 1) DELETE FROM Orders",
      "EXPLAIN DELETE FROM Orders",
      "EXPLAIN SELECT * FROM Orders",
      "BEGIN EXCLUSIVE",
      "VACUUM",
      "Orders; DROP TABLE Orders",
      "",
      "   ",
  };
  // The first read-write open switches the file to the WAL journal; from
  // then on, nothing here may change it.
  Open(false, false)->Close();
  const std::string before = veltro::testing::ReadFile(file_);
  const std::set<std::string> listing = Listing(dir_.path());
  struct Mode {
    bool exclusive;
    bool read_only;
  } modes[] = {{false, true}, {false, false}, {true, false}};
  for (const Mode& mode : modes) {
    auto database = Open(mode.exclusive, mode.read_only);
    for (const char* source : kSources) {
      SCOPED_TRACE(::testing::Message() << "'" << source << "' exclusive " << mode.exclusive
                                        << " read-only " << mode.read_only);
      const int number = ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); });
      EXPECT_GE(number, 3000);
      EXPECT_LT(number, 4000);
    }
    // The database still answers after the refusals.
    auto set = database->OpenRecordset("SELECT count(*) FROM Orders", Recordset::kDynaset);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "3");
  }
  EXPECT_EQ(veltro::testing::ReadFile(file_), before);
  EXPECT_EQ(Listing(dir_.path()), listing);
}

TEST_F(SourceTest, AStatementPastItsTimeBoundIsStopped) {
  auto database = OpenSqliteFile(file_, false, true);
  database->SetStatementSeconds(0.2);
  const char* kEndless =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) FROM n";
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(kEndless, Recordset::kDynaset); }), kErrTimeout);
  // The bound is the request's: once it is spent, even a short statement
  // stops, while another request starts with a bound of its own.
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("SELECT 1", Recordset::kDynaset); }),
            kErrTimeout);
  auto fresh = OpenSqliteFile(file_, false, true);
  auto set = fresh->OpenRecordset("SELECT count(*) FROM Orders", Recordset::kDynaset);
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "3");
}

// Rows that each take little time still add up to the bound.
TEST_F(SourceTest, ManyQuickRowsRunIntoTheTimeBound) {
  auto database = OpenSqliteFile(file_, false, true);
  database->SetStatementSeconds(0.2);
  auto set = database->OpenRecordset(
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n",
      Recordset::kDynaset);
  EXPECT_EQ(ErrorOf([&] {
              for (;;) set->MoveNext();
            }),
            kErrTimeout);
}

// Every database that one workspace opens draws on the same bound, so a
// request cannot gain time by opening another; a new workspace has its own.
TEST_F(SourceTest, TheDatabasesOfOneWorkspaceShareTheBound) {
  auto first = Open(false, true);
  auto set = first->OpenRecordset("Orders", Recordset::kTable);
  static_cast<SqliteDatabase&>(*first).SetStatementSeconds(0);
  EXPECT_EQ(ErrorOf([&] { set->MoveLast(); }), kErrTimeout);
  auto second = Open(false, false);
  EXPECT_EQ(ErrorOf([&] { second->OpenRecordset("SELECT 1", Recordset::kDynaset); }), kErrTimeout);
  auto other = engine_.CreateWorkspace("WS2", "Admin", "");
  auto fresh = other->OpenDatabase(file_, false, true);
  EXPECT_TRUE(fresh->HasTable("Orders"));
}

TEST_F(SourceTest, MessagesNameTheFileButNeverItsFolder) {
  const char* const kNames[] = {"/missing.MDB", "/shop.MDB/inner.MDB"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    try {
      workspace_->OpenDatabase(dir_.path() + name, false, true);
      ADD_FAILURE() << "opened";
    } catch (const GatewayError& e) {
      EXPECT_EQ(e.number(), kErrDatabaseNotFound);
      EXPECT_EQ(e.text().find(dir_.path()), std::string::npos) << e.text();
      EXPECT_NE(e.text().find(".MDB'"), std::string::npos) << e.text();
    }
  }
  veltro::testing::WriteFile(dir_.path() + "/notes.MDB", "not a database at all, just text");
  try {
    workspace_->OpenDatabase(dir_.path() + "/notes.MDB", false, true);
    ADD_FAILURE() << "opened";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), kErrUnrecognizedFormat);
    EXPECT_EQ(e.text(), "Unrecognized database format 'notes.MDB'.");
  }
}

TEST_F(SourceTest, DatabaseFileNamesIgnoreLetterCase) {
  auto database = workspace_->OpenDatabase(dir_.path() + "/SHOP.mdb", false, true);
  EXPECT_TRUE(database->HasTable("Orders"));
}

}  // namespace
}  // namespace db
}  // namespace veltro
