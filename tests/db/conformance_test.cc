// What every engine shows through db/db.h, written once and run for each
// engine of the build (SQLite for "ACCESS", the server databases of
// "PostgreSQL", and the .dbf folders of "FoxPro 2.6" for what they support:
// reading). Each engine's fixture makes the same
// database where its engine looks for it: table parts (NAME, QTY) holding
// bolt 7, nut 12 and washer 3 in that order, and an empty table empty;
// engines that write also get items, keyed by a number the engine makes,
// holding 1 bolt 7 and 2 nut 12.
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

// Runs one body of tests against each row of kEngines, a row pairing an engine's type string with
// functions that build a sample database for it. The fixture's SetUp skips when the engine's needs
// are missing, makes the database "shop" under a temporary folder, then creates the engine and
// from it the workspace through which the tests open databases. EngineWriteTest derives from that
// fixture and also skips engines that only read. Stored data is judged by opening the database
// anew, through Contents for parts and Items for items, so a value that was only buffered doesn't
// count. Both suites are instantiated from the same table at the end.
struct EngineCase {
  // Ends the generated test names, where gtest takes only letters, digits and underscores; a type
  // such as "FoxPro 2.6" could not serve there.
  const char* label;
  // Goes unchanged to MakeEngine and into each DatabaseLocation; it must match exactly, case and
  // blanks included.
  const char* type;
  // Must agree with the engine's WritesRecords(). When false, the EngineWriteTest cases skip and
  // WritesTakeTheWriteSlotOrAreRefused expects refusals instead of stored records.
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

// The path is joined by plain concatenation, so `root` must end in a slash: "shop" becomes
// ROOT/shop/shop.MDB. The two items get IDs 1 and 2 from the INTEGER PRIMARY KEY, which is why the
// write tests expect 3 for the next one.
void MakeSqlite(const std::string& root, const std::string& name) {
  veltro::testing::MakeDirs(root + name);
  veltro::testing::ExecSql(root + name + "/" + name + ".MDB",
                           "CREATE TABLE parts (NAME TEXT(10), QTY INTEGER);"
                           "INSERT INTO parts VALUES ('bolt', 7), ('nut', 12), ('washer', 3);"
                           "CREATE TABLE empty (NAME TEXT(10));"
                           "CREATE TABLE items (ID INTEGER PRIMARY KEY, NAME TEXT(10) NOT NULL "
                           "DEFAULT 'new', QTY INTEGER, PRICE REAL, SOLD BOOLEAN, MADE DATE);"
                           "INSERT INTO items (NAME, QTY) VALUES ('bolt', 7), ('nut', 12);");
}

// Each table is a file of its own in the database's folder. There is no items table, since the
// tests that use it skip an engine that only reads.
void MakeDbf(const std::string& root, const std::string& name) {
  const std::string folder = root + name + "/";
  veltro::testing::MakeDirs(folder);
  veltro::testing::DbfCreate(folder + "parts.dbf", {"-s", "NAME", "10", "-n", "QTY", "5", "0"});
  // Records go in one by one in the order the tests expect from an unsorted read. Only the first
  // element names std::pair; the element type of the list is deduced from it, and the bare braces
  // after it could not supply one.
  for (const auto& [part, qty] : {std::pair{"bolt", "7"}, {"nut", "12"}, {"washer", "3"}}) {
    veltro::testing::DbfAdd(folder + "parts.dbf", {part, qty});
  }
  veltro::testing::DbfCreate(folder + "empty.dbf", {"-s", "NAME", "10"});
}

// A new database on the test server, holding the names folded to lower case
// with their spelling recorded, and its link file where "ACCESS" keeps files.
void MakePostgres(const std::string& root, const std::string& name) {
  // Shared() can be null when there is no server. This is used unchecked, so available() must have
  // answered true first, as SetUp makes sure.
  veltro::testing::PostgresServer* server = veltro::testing::PostgresServer::Shared();
  // A new database for each call keeps the records one test writes out of the next test's sight.
  const std::string database = server->NewDatabase();
  // PostgreSQL folds the unquoted column names to lower case, yet SetsMoveAndCount expects a field
  // called NAME; the rows of veltro_names carry that spelling. The serial key numbers the two
  // items 1 and 2, so the next insert gets 3 as with SQLite.
  server->Run(
      "CREATE TABLE parts (name varchar(10), qty integer);"
      "INSERT INTO parts VALUES ('bolt', 7), ('nut', 12), ('washer', 3);"
      "CREATE TABLE empty (name varchar(10));"
      "CREATE TABLE items (id serial PRIMARY KEY, name varchar(10) NOT NULL DEFAULT 'new',"
      " qty integer, price double precision, sold boolean, made date);"
      "INSERT INTO items (name, qty) VALUES ('bolt', 7), ('nut', 12);"
      "CREATE TABLE veltro_names (name text PRIMARY KEY);"
      "INSERT INTO veltro_names VALUES ('parts'), ('NAME'), ('QTY'), ('empty'), ('items'),"
      " ('ID'), ('PRICE'), ('SOLD'), ('MADE');",
      database, "veltro");
  veltro::testing::MakeDirs(root + name);
  // The link sits at the same path MakeSqlite uses for its database file, and holds the URI of the
  // new database with a line break on either side.
  veltro::testing::WriteFile(root + name + "/" + name + ".MDB",
                             "\n" + server->Uri(database) + "\n");
}

// A row added here runs in both suites. Rows that leave out the last member keep the default
// `available`, which answers true.
const EngineCase kEngines[] = {
    {"Sqlite", "ACCESS", true, MakeSqlite,
     [](const std::string&, const std::string&) { return std::vector<std::string>{}; }},
    {"FoxPro", "FoxPro 2.6", false, MakeDbf,
     [](const std::string& root, const std::string& name) {
       // Contents appends the bytes of these files, so comparing it before and after a test also
       // catches a change that no query would show.
       return std::vector<std::string>{root + name + "/parts.dbf", root + name + "/empty.dbf"};
     }},
    {"Postgres", "PostgreSQL", true, MakePostgres,
     [](const std::string&, const std::string&) { return std::vector<std::string>{}; },
     [] { return veltro::testing::PostgresServer::Shared() != nullptr; }},
};

// Holds the chain that the tests start from: folder, engine, workspace. Databases are opened by
// each test, which also decides when to close them.
class EngineConformanceTest : public ::testing::TestWithParam<EngineCase> {
 protected:
  // The steps depend on each other: the skip must come before make(), because MakePostgres needs a
  // server, and the database must exist before a test opens it.
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << veltro::testing::PostgresServer::Missing();
    // The makers append the name directly to the root, hence the slash.
    root_ = dir_.path() + "/";
    GetParam().make(root_, "shop");
    engine_ = MakeEngine(GetParam().type);
    // An assertion that ends SetUp, not an expectation, because the next line dereferences the
    // engine.
    ASSERT_NE(engine_, nullptr);
    workspace_ = engine_->CreateWorkspace("WS1", "Admin", "");
  }

  // Gives folder, name and type separately and leaves it to the engine to work out the file or
  // folder. A name that was never made, such as "none", serves to test a missing database.
  DatabaseLocation Location(const std::string& name = "shop") const {
    return {root_, name, GetParam().type};
  }
  // Defaults to a shared, read-only open; a test that writes has to pass read_only as false
  // itself.
  std::unique_ptr<Database> Open(bool exclusive = false, bool read_only = true) {
    return workspace_->OpenDatabase(Location(), exclusive, read_only);
  }
  // What the database holds, read through a fresh open, and its files.
  std::vector<std::string> Contents() {
    std::vector<std::string> contents;
    auto database = Open();
    auto set = database->OpenRecordset("SELECT NAME, QTY FROM parts", Recordset::kDynaset);
    // The untouched database gives "bolt|7", "nut|12", "washer|3".
    for (; !set->Eof(); set->MoveNext()) {
      contents.push_back(set->FieldAt(0).GetValue().ToText() + "|" +
                         set->FieldAt(1).GetValue().ToText());
    }
    // A lost table leaves an empty string in its place, so the result still differs from the
    // earlier one.
    contents.push_back(database->HasTable("empty") ? "empty" : "");
    database->Close();
    for (const std::string& file : GetParam().files(root_, "shop")) {
      contents.push_back(veltro::testing::ReadFile(file));
    }
    return contents;
  }
  // Starts at the current record, not the first, and leaves the set at Eof; call MoveFirst before
  // using the set again. The field must exist, since FieldByName gives null for an unknown name
  // and the result is dereferenced here.
  static std::vector<std::string> Column(Recordset& set, const char* name) {
    std::vector<std::string> values;
    for (; !set.Eof(); set.MoveNext()) values.push_back(set.FieldByName(name)->GetValue().ToText());
    return values;
  }

  // Members are destroyed in reverse order, so the workspace goes before the engine that made it,
  // and both go before dir_.
  veltro::testing::TempDir dir_;
  std::string root_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Workspace> workspace_;
};

TEST_P(EngineConformanceTest, TheFactoryGivesTheEngineOfItsTypeOnly) {
  EXPECT_TRUE(HasEngine(GetParam().type));
  EXPECT_EQ(engine_->WritesRecords(), GetParam().writes);
  // Wrong case, a trailing blank, an empty type and an unknown one all yield a null engine, not an
  // exception.
  for (const char* other : {"access", "FoxPro 2.6 ", "", "NOT-FOUND"}) {
    EXPECT_FALSE(HasEngine(other)) << other;
    EXPECT_EQ(MakeEngine(other), nullptr) << other;
  }
}

TEST_P(EngineConformanceTest, WithoutAWorkgroupOnlyAdminWithNoPasswordSignsOn) {
  EXPECT_EQ(workspace_->UserName(), "Admin");
  // The account name is matched without regard to case, as "ADMIN" below shows, so it is the
  // password "x" that fails here; "bob" fails for the name although the password is empty.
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
  // Closed last, because nothing can be opened through this workspace afterwards. The object
  // itself stays, so the error comes from OpenDatabase.
  workspace_->Close();
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrObjectClosed);
}

TEST_P(EngineConformanceTest, OneSelectReadsAndNothingElseRunsOrChangesTheData) {
  const std::vector<std::string> before = Contents();
  // Opened for writing on purpose: the refusals below must come from the check of the statement,
  // not from a read-only open.
  auto database = Open(false, /*read_only=*/false);
  auto set = database->OpenRecordset("SELECT NAME FROM parts WHERE QTY > 5 ORDER BY QTY",
                                     Recordset::kDynaset);
  // washer, with QTY 3, fails the condition; 7 sorts before 12, so bolt comes before nut.
  EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"bolt", "nut"}));
  // The overload with a list of values binds them to the ? marks in order. The same mark has to
  // work for each engine, PostgreSQL included, whose own form is $1.
  auto bound = database->OpenRecordset("SELECT QTY FROM parts WHERE NAME = ?",
                                       std::vector<std::string>{"nut"});
  EXPECT_EQ(Column(*bound, "QTY"), (std::vector<std::string>{"12"}));
  // Two of these begin with a valid SELECT, so an engine that looked only at the first word or the
  // first statement would fail here.
  for (const char* source :
       {"DELETE FROM parts", "UPDATE parts SET QTY = 0", "INSERT INTO parts (NAME) VALUES ('x')",
        "DROP TABLE parts", "SELECT 1; DELETE FROM parts", "SELECT * FROM parts; SELECT 1",
        "PRAGMA user_version = 7"}) {
    EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); }), kErrNotSelect)
        << source;
  }
  // A kTable open takes its source as a table name, so an unknown one is reported as a missing
  // table and not as a bad statement.
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("bolts", Recordset::kTable); }),
            kErrTableNotFound);
  database->Close();
  EXPECT_EQ(Contents(), before);
}

TEST_P(EngineConformanceTest, StatementsThatAreNotOneSelectGive3129) {
  // Read-only this time: the statement error must still be the one reported, not one about
  // writing.
  auto database = Open();
  for (const char* source : {"DELETE FROM parts", "PRAGMA user_version = 7", "SELECT 1; SELECT 2",
                             "ATTACH 'x.db' AS x"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); }),
              kErrNotSelect);
  }
  // A single SELECT passes the statement check, so an unknown column shows up as a syntax error
  // instead.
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
    // The result is read by position because the VALUES form gives its column no name.
    auto set = database->OpenRecordset(source, Recordset::kDynaset);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "nut");
  }
}

TEST_P(EngineConformanceTest, SetsMoveAndCount) {
  auto database = Open();
  for (int type : {Recordset::kTable, Recordset::kDynaset}) {
    SCOPED_TRACE(type);
    // The same expectations hold for both ways of opening: by table name for kTable, by SELECT for
    // kDynaset.
    auto set = type == Recordset::kTable ? database->OpenRecordset("parts", type)
                                         : database->OpenRecordset("SELECT * FROM parts", type);
    EXPECT_FALSE(set->Bof());
    // Before MoveLast the count need only be other than zero, so an engine may count just the
    // records it has visited. Only after MoveLast must it be exactly 3.
    EXPECT_NE(set->RecordCount(), 0);
    EXPECT_EQ(set->AbsolutePosition(), 0);
    EXPECT_EQ(set->FieldCount(), 2);
    EXPECT_EQ(set->FieldAt(0).Name(), "NAME");
    EXPECT_EQ(set->FieldByName("COLOUR"), nullptr);
    set->MoveLast();
    EXPECT_EQ(set->RecordCount(), 3);
    EXPECT_EQ(set->AbsolutePosition(), 2);
    EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "washer");
    // Stepping off the last record is allowed and leads to Eof, where the position is -1; only a
    // further step fails.
    set->MoveNext();
    EXPECT_TRUE(set->Eof());
    EXPECT_EQ(set->AbsolutePosition(), -1);
    EXPECT_EQ(ErrorOf([&] { set->MoveNext(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { set->FieldAt(0).GetValue(); }), kErrNoCurrentRecord);
    // Eof is not final: MoveFirst makes the set usable again, even after the two failed calls.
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
  // MoveLast must also work from Eof, after the walk by Column has used up the rows.
  set->MoveLast();
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "washer");
  EXPECT_EQ(set->AbsolutePosition(), 2);
  set->MoveFirst();
  EXPECT_EQ(set->AbsolutePosition(), 0);
  EXPECT_EQ(set->RecordCount(), 3);
  // The second walk must give the same order as the first, so going back may not lose the ORDER
  // BY.
  EXPECT_EQ(Column(*set, "NAME"), (std::vector<std::string>{"nut", "bolt", "washer"}));
}

TEST_P(EngineConformanceTest, EmptySetHasBofAndEofAndRefusesMoves) {
  auto database = Open();
  for (const char* source : {"empty", "SELECT * FROM parts WHERE QTY > 100"}) {
    SCOPED_TRACE(source);
    for (int type : {Recordset::kTable, Recordset::kDynaset}) {
      // A SELECT cannot be opened as a table; its first letter tells it from the table name. Three
      // sets are tested: the table empty in both types, and the SELECT as a dynaset, which also
      // shows that a dynaset accepts a bare table name.
      if (type == Recordset::kTable && source[0] == 'S') continue;
      auto set = database->OpenRecordset(source, type);
      EXPECT_TRUE(set->Bof());
      EXPECT_TRUE(set->Eof());
      EXPECT_EQ(set->RecordCount(), 0);
      EXPECT_EQ(set->AbsolutePosition(), -1);
      // With no record to go to, even MoveFirst and MoveLast are errors and don't pass silently.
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
    // Taken on the second record, position 1, so that a return to the start or the end could not
    // be mistaken for success.
    const Bookmark nut = set->Bookmark();
    set->MoveLast();
    EXPECT_NE(set->Bookmark(), nut);
    set->MoveToBookmark(nut);
    EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "nut");
    EXPECT_EQ(set->AbsolutePosition(), 1);
    // Moving on after the jump must continue from nut, which shows that the set's position was
    // restored and not just the field values.
    set->MoveNext();
    EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "washer");
    set->MoveNext();
    EXPECT_EQ(ErrorOf([&] { set->Bookmark(); }), kErrNoCurrentRecord);
    // An empty key, one that is no number and one beyond the three records give the same error.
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
  // The kind may be integer or real, depending on how the engine stores numbers, but the text has
  // to be "7" either way, without a decimal part.
  EXPECT_TRUE(qty.kind() == Value::Kind::kInteger || qty.kind() == Value::Kind::kReal);
  EXPECT_EQ(qty.ToText(), "7");
  EXPECT_EQ(set->FieldByName("NAME")->GetValue().kind(), Value::Kind::kText);
  // Null and empty text both read as "", so IsNull is what tells them apart.
  EXPECT_TRUE(set->FieldByName("Missing")->GetValue().IsNull());
  EXPECT_EQ(set->FieldByName("Missing")->GetValue().ToText(), "");
  EXPECT_EQ(set->FieldByName("Half")->GetValue().ToText(), "1.5");
  database->Close();
}

// Engines that only read refuse every write; writers take the write slot.
TEST_P(EngineConformanceTest, WritesTakeTheWriteSlotOrAreRefused) {
  const std::vector<std::string> before = Contents();
  if (!GetParam().writes) {
    // Even an engine that only reads accepts an exclusive open for writing; the refusal comes from
    // the record calls.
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
  // The writer has changed nothing yet; its exclusive open alone holds the slot and turns away a
  // second one from another workspace.
  EXPECT_EQ(ErrorOf([&] { other->OpenDatabase(Location(), true, false); }), kErrExclusiveUse);
  // Must be opened before the writer closes, since it is later expected to show the three records
  // of this moment.
  auto reader = other->OpenDatabase(Location(), false, true);

  auto set = writer->OpenRecordset("parts", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
  // A value that does not fit drops the record in hand.
  set->AddNew();
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("QTY")->SetValue("many"); }), kErrConversion);
  set->AddNew();
  // The text has 16 characters and the column is declared with 10. That AddNew works again after
  // each failure shows the set itself is still usable.
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("NAME")->SetValue("a long long name"); }),
            kErrFieldTooSmall);
  set->AddNew();
  set->FieldByName("NAME")->SetValue("rivet");
  set->FieldByName("QTY")->SetValue(" 40 ");
  set->Update();
  // Closing is what stores the writes of an exclusive open; a database dropped without it loses
  // them.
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

// The records of items as "ID:NAME:QTY:PRICE:SOLD:MADE", read through a fresh open.
std::vector<std::string> Items(Workspace& workspace, const DatabaseLocation& location) {
  std::vector<std::string> items;
  auto database = workspace.OpenDatabase(location, false, true);
  // Sorted by ID because a table read without an order may return an edited record in another
  // place.
  auto set = database->OpenRecordset("SELECT * FROM items ORDER BY ID", Recordset::kDynaset);
  for (; !set->Eof(); set->MoveNext()) {
    std::string item;
    for (int i = 0; i < set->FieldCount(); ++i) {
      // Null reads as empty text, so the first item, with no price, sold or made value, becomes
      // "1:bolt:7:::".
      item += (i == 0 ? "" : ":") + set->FieldAt(i).GetValue().ToText();
    }
    items.push_back(item);
  }
  database->Close();
  return items;
}

class EngineWriteTest : public EngineConformanceTest {
 protected:
  void SetUp() override {
    EngineConformanceTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be asked
    // for here; otherwise a second reason could be added to a test that is already skipped.
    if (!IsSkipped() && !GetParam().writes) GTEST_SKIP() << "the engine only reads";
  }
  // This member hides the function of the same name, so the call needs the db:: qualifier.
  std::vector<std::string> Items() { return db::Items(*workspace_, Location()); }
};

TEST_P(EngineWriteTest, AnAddedRecordShowsWhatTheEngineMadeForIt) {
  auto database = Open(/*exclusive=*/true, /*read_only=*/false);
  auto added = database->OpenRecordset("items", Recordset::kDynaset, Recordset::kAppendOnly);
  // An append-only set starts empty although items already holds two records; it shows only what
  // is added through it, hence the count of 1 after the first Update.
  EXPECT_TRUE(added->Eof());
  added->AddNew();
  added->FieldByName("QTY")->SetValue("5");
  // Before Update the buffer shows what was set, and Null elsewhere.
  EXPECT_EQ(added->FieldByName("QTY")->GetValue().ToText(), "5");
  EXPECT_TRUE(added->FieldByName("ID")->GetValue().IsNull());
  added->Update();
  // After Update the set stands on the new record and shows the key and default the engine filled
  // in.
  EXPECT_EQ(added->FieldByName("ID")->GetValue().ToText(), "3");
  EXPECT_EQ(added->FieldByName("NAME")->GetValue().ToText(), "new");
  EXPECT_EQ(added->RecordCount(), 1);
  added->AddNew();
  // No field was set, so this stores a record made of defaults alone and still takes the next key,
  // 4.
  added->Update();
  EXPECT_EQ(added->FieldByName("ID")->GetValue().ToText(), "4");
  // What was added can be edited through the same set.
  added->Edit();
  added->FieldByName("QTY")->SetValue("6");
  added->Update();
  EXPECT_EQ(added->FieldByName("QTY")->GetValue().ToText(), "6");
  // The first record of this set is the first one added, ID 3, and not bolt with ID 1.
  added->MoveFirst();
  EXPECT_EQ(added->FieldByName("ID")->GetValue().ToText(), "3");
  database->Close();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"1:bolt:7:::", "2:nut:12:::", "3:new:5:::", "4:new:6:::"}));
}

TEST_P(EngineWriteTest, FieldWritesConvertAsTheColumnDeclaresOrFail) {
  struct Case {
    const char* field;
    const char* text;
    const char* stored;  // as read back; nullptr when the write fails
    int error;
  };
  const Case kCases[] = {
      {"QTY", " 40 ", "40", 0},
      {"QTY", "4.5", "4", 0},  // rounded to even
      {"QTY", "many", nullptr, kErrConversion},
      {"QTY", "99999999999999999999", nullptr, kErrConversion},
      {"PRICE", "2.50", "2.5", 0},
      {"PRICE", "1e400", nullptr, kErrConversion},
      {"SOLD", "yes", "True", 0},
      {"SOLD", "0", "False", 0},
      {"SOLD", "maybe", nullptr, kErrConversion},
      {"MADE", "1/31/2024", "2024-01-31", 0},
      {"MADE", "2024-02-30", nullptr, kErrConversion},
      {"NAME", "Zo\xc3\xab", "Zo\xc3\xab", 0},
      {"NAME", "a long long name", nullptr, kErrFieldTooSmall},
  };
  // Starts from the records already stored; each successful case adds one line to them.
  std::vector<std::string> expected = Items();
  auto database = Open(/*exclusive=*/true, /*read_only=*/false);
  auto set = database->OpenRecordset("items", Recordset::kDynaset, Recordset::kAppendOnly);
  // Advances only for cases that store a record: a failed SetValue ends before any insert and so
  // uses up no key.
  int next_id = 3;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.text);
    set->AddNew();
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { set->FieldByName(c.field)->SetValue(c.text); }), c.error);
      // The record in hand is dropped: nothing is left to store.
      EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
      continue;
    }
    set->FieldByName(c.field)->SetValue(c.text);
    set->Update();
    EXPECT_EQ(set->FieldByName(c.field)->GetValue().ToText(), c.stored);
    std::string item = std::to_string(next_id++) + ":";
    for (const char* field : {"NAME", "QTY", "PRICE", "SOLD", "MADE"}) {
      // Builds the expected line: the field under test shows its stored form, NAME otherwise its
      // default, the others nothing. The first case, QTY " 40 ", gives "3:new:40:::".
      item +=
          std::string(field) == c.field ? c.stored : (std::string(field) == "NAME" ? "new" : "");
      if (std::string(field) != "MADE") item += ":";
    }
    expected.push_back(item);
  }
  database->Close();
  EXPECT_EQ(Items(), expected);
}

TEST_P(EngineWriteTest, EditsAndDeletesAddressTheirRecordAndAreStoredAtOnceInASharedOpen) {
  // A shared open stores each Update and Delete right away, so Items can see them below while this
  // database is still open.
  auto database = Open(/*exclusive=*/false, /*read_only=*/false);
  auto set = database->OpenRecordset("items", Recordset::kTable);
  set->MoveNext();
  ASSERT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "nut");
  set->Edit();
  set->FieldByName("QTY")->SetValue("13");
  EXPECT_EQ(set->FieldByName("QTY")->GetValue().ToText(), "13");
  set->Update();
  EXPECT_EQ(set->FieldByName("QTY")->GetValue().ToText(), "13");
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("QTY")->SetValue("1"); }), kErrNoEditInProgress);
  // A failed edit stores nothing of itself and leaves the others.
  set->Edit();
  set->FieldByName("NAME")->SetValue("washer");
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("QTY")->SetValue("x"); }), kErrConversion);
  // The name "washer" was accepted before the bad quantity, yet nut keeps its name: one failed
  // field drops the whole edit.
  EXPECT_EQ(Items(), (std::vector<std::string>{"1:bolt:7:::", "2:nut:13:::"}));
  set->MoveFirst();
  set->Delete();
  // Delete does not move on. The set stays on the deleted record, and reading or editing fails
  // until a move leads to another one.
  EXPECT_EQ(ErrorOf([&] { set->FieldByName("NAME")->GetValue(); }), kErrRecordDeleted);
  EXPECT_EQ(ErrorOf([&] { set->Edit(); }), kErrRecordDeleted);
  EXPECT_EQ(Items(), (std::vector<std::string>{"2:nut:13:::"}));
  set->MoveNext();
  EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "nut");
  database->Close();
  EXPECT_EQ(Items(), (std::vector<std::string>{"2:nut:13:::"}));
}

TEST_P(EngineWriteTest, AWriterKeepsOthersFromWritingButNotFromReading) {
  auto writer = Open(/*exclusive=*/true, /*read_only=*/false);
  auto other = engine_->CreateWorkspace("WS2", "Admin", "");
  // A shared open for writing succeeds beside the exclusive writer; the lock is met only when a
  // write is tried.
  auto shared = other->OpenDatabase(Location(), false, false);
  auto set = shared->OpenRecordset("items", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { set->Delete(); }), kErrLocked);
  // The refused Delete leaves the record in place and readable, unlike a completed one.
  EXPECT_EQ(set->FieldByName("NAME")->GetValue().ToText(), "bolt");
  shared->Close();
  // Read-only opens refuse every write.
  auto reader = other->OpenDatabase(Location(), false, true);
  auto read = reader->OpenRecordset("items", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { read->AddNew(); }), kErrNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { read->Edit(); }), kErrNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { read->Delete(); }), kErrNotUpdatable);
  auto query = reader->OpenRecordset("SELECT NAME FROM items", Recordset::kDynaset);
  EXPECT_EQ(ErrorOf([&] { query->AddNew(); }), kErrNotUpdatable);
  reader->Close();
  writer->Close();
  EXPECT_EQ(Items(), (std::vector<std::string>{"1:bolt:7:::", "2:nut:12:::"}));
}

TEST_P(EngineWriteTest, ADatabaseDroppedUnclosedStoresNoneOfItsWrites) {
  {
    auto database = Open(/*exclusive=*/true, /*read_only=*/false);
    auto set = database->OpenRecordset("items", Recordset::kDynaset, Recordset::kAppendOnly);
    set->AddNew();
    set->FieldByName("NAME")->SetValue("lost");
    // Update itself succeeds, so the record is lost only because the block ends without Close.
    set->Update();
  }
  EXPECT_EQ(Items(), (std::vector<std::string>{"1:bolt:7:::", "2:nut:12:::"}));
  // And it let go of the write slot.
  auto database = Open(/*exclusive=*/true, /*read_only=*/false);
  database->Close();
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineWriteTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& tested) {
                           // Gives names such as Engines/EngineWriteTest.NAME/Postgres, which can
                           // be used to filter a run by engine.
                           return std::string(tested.param.label);
                         });

// The derived suite does not repeat the tests of its base, so the base needs its own
// instantiation.
INSTANTIATE_TEST_SUITE_P(Engines, EngineConformanceTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineCase>& tested) {
                           return std::string(tested.param.label);
                         });

}  // namespace
}  // namespace db
}  // namespace veltro
