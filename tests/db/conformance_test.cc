// What every engine shows through db/db.h, written once and run for each
// engine of the build (SQLite for "ACCESS", the .dbf folders of "FoxPro
// 2.6" and the server databases of "PostgreSQL" for what they support:
// reading). Each engine's fixture makes the same
// database where its engine looks for it: table parts (NAME, QTY) holding
// bolt 7, nut 12 and washer 3 in that order, and an empty table empty.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/engines/engines.h"
#include "dbf/dbf_fixture.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

namespace veltro {
namespace db {
namespace {

using veltro::testing::ErrorOf;

struct EngineCase {
  const char* label;
  const char* type;
  bool writes;
  // Makes the database `name` in the data folder `root`.
  std::function<void(const std::string& root, const std::string& name)> make;
  // The files that must stay byte for byte as they are (an engine that
  // writes may rewrite its file's header when it opens it for writing).
  std::function<std::vector<std::string>(const std::string& root, const std::string& name)> files;
  // False when what the engine needs is missing here (the test skips).
  std::function<bool()> available = [] { return true; };
};

// Test names and messages show the engine's label.
void PrintTo(const EngineCase& engine, std::ostream* os) { *os << engine.label; }

void MakeSqlite(const std::string& root, const std::string& name) {
  veltro::testing::MakeDirs(root + name);
  veltro::testing::ExecSql(root + name + "/" + name + ".MDB",
                           "CREATE TABLE parts (NAME TEXT(10), QTY INTEGER);"
                           "INSERT INTO parts VALUES ('bolt', 7), ('nut', 12), ('washer', 3);"
                           "CREATE TABLE empty (NAME TEXT(10));");
}

void MakeDbf(const std::string& root, const std::string& name) {
  const std::string folder = root + name + "/";
  veltro::testing::MakeDirs(folder);
  veltro::testing::DbfCreate(folder + "parts.dbf", {"-s", "NAME", "10", "-n", "QTY", "5", "0"});
  for (const auto& [part, qty] : {std::pair{"bolt", "7"}, {"nut", "12"}, {"washer", "3"}}) {
    veltro::testing::DbfAdd(folder + "parts.dbf", {part, qty});
  }
  veltro::testing::DbfCreate(folder + "empty.dbf", {"-s", "NAME", "10"});
}

// A new database on the test server, holding the names folded to lower case
// with their spelling recorded, and its link file where "ACCESS" keeps files.
void MakePostgres(const std::string& root, const std::string& name) {
  veltro::testing::PostgresServer* server = veltro::testing::PostgresServer::Shared();
  const std::string database = server->NewDatabase();
  server->Run(
      "CREATE TABLE parts (name varchar(10), qty integer);"
      "INSERT INTO parts VALUES ('bolt', 7), ('nut', 12), ('washer', 3);"
      "CREATE TABLE empty (name varchar(10));"
      "CREATE TABLE veltro_names (name text PRIMARY KEY);"
      "INSERT INTO veltro_names VALUES ('parts'), ('NAME'), ('QTY'), ('empty');",
      database, "veltro");
  veltro::testing::MakeDirs(root + name);
  veltro::testing::WriteFile(root + name + "/" + name + ".MDB",
                             "\n" + server->Uri(database) + "\n");
}

const EngineCase kEngines[] = {
    {"Sqlite", "ACCESS", true, MakeSqlite,
     [](const std::string&, const std::string&) { return std::vector<std::string>{}; }},
    {"FoxPro", "FoxPro 2.6", false, MakeDbf,
     [](const std::string& root, const std::string& name) {
       return std::vector<std::string>{root + name + "/parts.dbf", root + name + "/empty.dbf"};
     }},
    {"Postgres", "PostgreSQL", false, MakePostgres,
     [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
     [] { return veltro::testing::PostgresServer::Shared() != nullptr; }},
};

class EngineConformanceTest : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << veltro::testing::PostgresServer::Missing();
    root_ = dir_.path() + "/";
    GetParam().make(root_, "shop");
    engine_ = MakeEngine(GetParam().type);
    ASSERT_NE(engine_, nullptr);
    workspace_ = engine_->CreateWorkspace("WS1", "Admin", "");
  }

  DatabaseLocation Location(const std::string& name = "shop") const {
    return {root_, name, GetParam().type};
  }
  std::unique_ptr<Database> Open(bool exclusive = false, bool read_only = true) {
    return workspace_->OpenDatabase(Location(), exclusive, read_only);
  }
  // What the database holds, read through a fresh open, and its files.
  std::vector<std::string> Contents() {
    std::vector<std::string> contents;
    auto database = Open();
    auto set = database->OpenRecordset("SELECT NAME, QTY FROM parts", Recordset::kDynaset);
    for (; !set->Eof(); set->MoveNext()) {
      contents.push_back(set->FieldAt(0).GetValue().ToText() + "|" +
                         set->FieldAt(1).GetValue().ToText());
    }
    contents.push_back(database->HasTable("empty") ? "empty" : "");
    database->Close();
    for (const std::string& file : GetParam().files(root_, "shop")) {
      contents.push_back(veltro::testing::ReadFile(file));
    }
    return contents;
  }
  static std::vector<std::string> Column(Recordset& set, const char* name) {
    std::vector<std::string> values;
    for (; !set.Eof(); set.MoveNext()) values.push_back(set.FieldByName(name)->GetValue().ToText());
    return values;
  }

  veltro::testing::TempDir dir_;
  std::string root_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Workspace> workspace_;
};

TEST_P(EngineConformanceTest, TheFactoryGivesTheEngineOfItsTypeOnly) {
  EXPECT_TRUE(HasEngine(GetParam().type));
  EXPECT_EQ(engine_->WritesRecords(), GetParam().writes);
  for (const char* other : {"access", "FoxPro 2.6 ", "", "NOT-FOUND"}) {
    EXPECT_FALSE(HasEngine(other)) << other;
    EXPECT_EQ(MakeEngine(other), nullptr) << other;
  }
}

TEST_P(EngineConformanceTest, WithoutAWorkgroupOnlyAdminWithNoPasswordSignsOn) {
  EXPECT_EQ(workspace_->UserName(), "Admin");
  EXPECT_EQ(ErrorOf([&] { engine_->CreateWorkspace("WS1", "admin", "x"); }), kErrBadAccount);
  EXPECT_EQ(ErrorOf([&] { engine_->CreateWorkspace("WS1", "bob", ""); }), kErrBadAccount);
  EXPECT_NE(engine_->CreateWorkspace("WS1", "ADMIN", ""), nullptr);
}

TEST_P(EngineConformanceTest, TheEngineFindsTheDatabaseFromItsLocation) {
  auto database = Open();
  EXPECT_TRUE(database->HasTable("parts"));
  EXPECT_FALSE(database->HasTable("bolts"));
  database->Close();
  EXPECT_EQ(ErrorOf([&] { workspace_->OpenDatabase(Location("none"), false, true); }),
            kErrDatabaseNotFound);
  workspace_->Close();
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrObjectClosed);
}

TEST_P(EngineConformanceTest, OneSelectReadsAndNothingElseRunsOrChangesTheData) {
  const std::vector<std::string> before = Contents();
  auto database = Open(false, /*read_only=*/false);
  auto set = database->OpenRecordset("SELECT NAME FROM parts WHERE QTY > 5 ORDER BY QTY",
                                     Recordset::kDynaset);
  EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"bolt", "nut"}));
  auto bound = database->OpenRecordset("SELECT QTY FROM parts WHERE NAME = ?",
                                       std::vector<std::string>{"nut"});
  EXPECT_EQ(Column(*bound, "QTY"), (std::vector<std::string>{"12"}));
  for (const char* source :
       {"DELETE FROM parts", "UPDATE parts SET QTY = 0", "INSERT INTO parts (NAME) VALUES ('x')",
        "DROP TABLE parts", "SELECT 1; DELETE FROM parts", "SELECT * FROM parts; SELECT 1",
        "PRAGMA user_version = 7"}) {
    EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); }), kErrNotSelect)
        << source;
  }
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("bolts", Recordset::kTable); }),
            kErrTableNotFound);
  database->Close();
  EXPECT_EQ(Contents(), before);
}

TEST_P(EngineConformanceTest, StatementsThatAreNotOneSelectGive3129) {
  auto database = Open();
  for (const char* source : {"DELETE FROM parts", "PRAGMA user_version = 7", "SELECT 1; SELECT 2",
                             "ATTACH 'x.db' AS x"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); }),
              kErrNotSelect);
  }
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("SELECT Nope FROM parts", 2); }), kErrSyntax);
}

TEST_P(EngineConformanceTest, OneSelectInItsUsualFormsIsAccepted) {
  auto database = Open();
  const char* const kSources[] = {
      "SELECT NAME FROM parts WHERE QTY = 12;",
      "  select NAME from parts where QTY = 12 ; -- trailing remark\n",
      "WITH o AS (SELECT * FROM parts) SELECT NAME FROM o WHERE QTY = 12",
      "VALUES ('nut')",
  };
  for (const char* source : kSources) {
    SCOPED_TRACE(source);
    auto set = database->OpenRecordset(source, Recordset::kDynaset);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "nut");
  }
}

TEST_P(EngineConformanceTest, SetsMoveAndCount) {
  auto database = Open();
  for (int type : {Recordset::kTable, Recordset::kDynaset}) {
    SCOPED_TRACE(type);
    auto set = type == Recordset::kTable ? database->OpenRecordset("parts", type)
                                         : database->OpenRecordset("SELECT * FROM parts", type);
    EXPECT_FALSE(set->Bof());
    EXPECT_NE(set->RecordCount(), 0);
    EXPECT_EQ(set->AbsolutePosition(), 0);
    EXPECT_EQ(set->FieldCount(), 2);
    EXPECT_EQ(set->FieldAt(0).Name(), "NAME");
    EXPECT_EQ(set->FieldByName("COLOUR"), nullptr);
    set->MoveLast();
    EXPECT_EQ(set->RecordCount(), 3);
    EXPECT_EQ(set->AbsolutePosition(), 2);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "washer");
    set->MoveNext();
    EXPECT_TRUE(set->Eof());
    EXPECT_EQ(set->AbsolutePosition(), -1);
    EXPECT_EQ(ErrorOf([&] { set->MoveNext(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { set->FieldAt(0).GetValue(); }), kErrNoCurrentRecord);
    set->MoveFirst();
    EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"bolt", "nut", "washer"}));
    set->Close();
  }
  database->Close();
}

TEST_P(EngineConformanceTest, MoveFirstRunsAgainAfterWalkingToEof) {
  auto database = Open();
  auto set =
      database->OpenRecordset("SELECT NAME FROM parts ORDER BY QTY DESC", Recordset::kDynaset);
  EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"nut", "bolt", "washer"}));
  EXPECT_EQ(ErrorOf([&] { set->MoveNext(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { set->FieldAt(0).GetValue(); }), kErrNoCurrentRecord);
  set->MoveLast();
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "washer");
  EXPECT_EQ(set->AbsolutePosition(), 2);
  set->MoveFirst();
  EXPECT_EQ(set->AbsolutePosition(), 0);
  EXPECT_EQ(set->RecordCount(), 3);
  EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"nut", "bolt", "washer"}));
}

TEST_P(EngineConformanceTest, EmptySetHasBofAndEofAndRefusesMoves) {
  auto database = Open();
  for (const char* source : {"empty", "SELECT * FROM parts WHERE QTY > 100"}) {
    SCOPED_TRACE(source);
    for (int type : {Recordset::kTable, Recordset::kDynaset}) {
      if (type == Recordset::kTable && source[0] == 'S') continue;
      auto set = database->OpenRecordset(source, type);
      EXPECT_TRUE(set->Bof());
      EXPECT_TRUE(set->Eof());
      EXPECT_EQ(set->RecordCount(), 0);
      EXPECT_EQ(set->AbsolutePosition(), -1);
      EXPECT_EQ(ErrorOf([&] { set->MoveFirst(); }), kErrNoCurrentRecord);
      EXPECT_EQ(ErrorOf([&] { set->MoveLast(); }), kErrNoCurrentRecord);
      EXPECT_EQ(ErrorOf([&] { set->MoveNext(); }), kErrNoCurrentRecord);
    }
  }
}

TEST_P(EngineConformanceTest, ABookmarkBringsItsRecordBack) {
  auto database = Open();
  for (int type : {Recordset::kTable, Recordset::kDynaset}) {
    SCOPED_TRACE(type);
    auto set = type == Recordset::kTable ? database->OpenRecordset("parts", type)
                                         : database->OpenRecordset("SELECT * FROM parts", type);
    set->MoveNext();
    const Bookmark nut = set->Bookmark();
    set->MoveLast();
    EXPECT_NE(set->Bookmark(), nut);
    set->MoveToBookmark(nut);
    EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "nut");
    EXPECT_EQ(set->AbsolutePosition(), 1);
    set->MoveNext();
    EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "washer");
    set->MoveNext();
    EXPECT_EQ(ErrorOf([&] { set->Bookmark(); }), kErrNoCurrentRecord);
    for (const char* key : {"", "x", "99"}) {
      EXPECT_EQ(ErrorOf([&] { set->MoveToBookmark(Bookmark(key)); }), kErrNoCurrentRecord) << key;
    }
  }
  database->Close();
}

TEST_P(EngineConformanceTest, ValuesReadInTheirKinds) {
  auto database = Open();
  auto set = database->OpenRecordset("SELECT QTY, NAME, NULL AS Missing, 1.5 AS Half FROM parts",
                                     Recordset::kDynaset);
  const Value qty = set->FieldByName("QTY")->GetValue();
  EXPECT_TRUE(qty.kind() == Value::Kind::kInteger || qty.kind() == Value::Kind::kReal);
  EXPECT_EQ(qty.ToText(), "7");
  EXPECT_EQ(set->FieldByName("NAME")->GetValue().kind(), Value::Kind::kText);
  EXPECT_TRUE(set->FieldByName("Missing")->GetValue().IsNull());
  EXPECT_EQ(set->FieldByName("Missing")->GetValue().ToText(), "");
  EXPECT_EQ(set->FieldByName("Half")->GetValue().ToText(), "1.5");
  database->Close();
}

// Engines that only read refuse every write; writers take the write slot.
TEST_P(EngineConformanceTest, WritesTakeTheWriteSlotOrAreRefused) {
  const std::vector<std::string> before = Contents();
  if (!GetParam().writes) {
    auto database = Open(true, false);
    auto set = database->OpenRecordset("parts", Recordset::kTable);
    EXPECT_EQ(ErrorOf([&] { set->Edit(); }), kErrNotUpdatable);
    EXPECT_EQ(ErrorOf([&] { set->AddNew(); }), kErrNotUpdatable);
    EXPECT_EQ(ErrorOf([&] { set->Delete(); }), kErrNotUpdatable);
    database->Close();
    EXPECT_EQ(Contents(), before);
    return;
  }
  auto writer = Open(/*exclusive=*/true, /*read_only=*/false);
  auto other = engine_->CreateWorkspace("WS2", "Admin", "");
  EXPECT_EQ(ErrorOf([&] { other->OpenDatabase(Location(), true, false); }), kErrExclusiveUse);
  auto reader = other->OpenDatabase(Location(), false, true);

  auto set = writer->OpenRecordset("parts", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
  // A value that does not fit drops the record in hand.
  set->AddNew();
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("QTY")->SetValue("many"); }), kErrConversion);
  set->AddNew();
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("NAME")->SetValue("a long long name"); }),
            kErrFieldTooSmall);
  set->AddNew();
  set->FieldByName("NAME")->SetValue("rivet");
  set->FieldByName("QTY")->SetValue(" 40 ");
  set->Update();
  writer->Close();
  // The reader keeps the state as of its opening; a new open sees the record.
  auto old_view = reader->OpenRecordset("SELECT count(*) AS n FROM parts", Recordset::kDynaset);
  EXPECT_EQ(old_view->FieldAt(0).GetValue().ToText(), "3");
  reader->Close();
  auto fresh = Open();
  auto rivet =
      fresh->OpenRecordset("SELECT QTY FROM parts WHERE NAME = 'rivet'", Recordset::kDynaset);
  EXPECT_EQ(rivet->FieldAt(0).GetValue().ToText(), "40");
  fresh->Close();
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineConformanceTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& tested) {
                           return std::string(tested.param.label);
                         });

}  // namespace
}  // namespace db
}  // namespace veltro
