// veltro-admin link and move against a real server: what a move makes on
// the server reads back as the SQLite file read, and the example site's
// pages after a move are the pages it gave from its SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/engines/engines.h"
#include "support/postgres_server.h"
#include "support/smtp_recorder.h"
#include "support/test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::PostgresServer;

struct AdminRun {
  int status = 0;
  std::string out, err;
};

// Runs the veltro-admin binary to its end and keeps its exit status and both output streams apart,
// since the tests expect results on stdout and refusals or notes on stderr. The input goes to its
// stdin, which link reads when its URI argument is a dash.
AdminRun Admin(const std::vector<std::string>& args, const std::string& input = "") {
  AdminRun run;
  std::vector<std::string> argv = {VELTRO_ADMIN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  run.status = testing::RunProgram(argv, input, &run.out, &run.err);
  return run;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Every row of every table named, in table order, as the engine gives the
// values' text and kind: "Orders|OrderID=1:i|Customer=Al:t|...".
std::vector<std::string> Rows(db::Database& database, const std::vector<std::string>& tables) {
  // Rows stay in the order the recordset gives them, so comparing two results checks the order as
  // well as the values.
  std::vector<std::string> rows;
  for (const std::string& table : tables) {
    auto set = database.OpenRecordset(table, db::Recordset::kTable);
    while (!set->Eof()) {
      std::string row = table;
      for (int i = 0; i < set->FieldCount(); ++i) {
        // The kind's number picks its letter from the string, so the string must follow the order
        // of the kinds in db::Value: an integer shows as i and text as t. The letter catches a
        // value whose text is unchanged but whose kind is not, such as 1 coming back as the text
        // "1".
        const db::Value value = set->FieldAt(i).GetValue();
        row += "|" + set->FieldAt(i).Name() + "=" + value.ToText() + ":" +
               "nirbt"[static_cast<int>(value.kind())];
      }
      rows.push_back(row);
      set->MoveNext();
    }
  }
  return rows;
}

// Gives each test a server database of its own and a path for a file that does not exist yet; the
// tests create it with ExecSql. The server itself is shared, so roles made in one test are still
// there for the next. Without a PostgreSQL server the skip in SetUp keeps the test body from
// running.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    database_ = server_->NewDatabase();
    uri_ = server_->Uri(database_);
    file_ = dir_.path() + "/shop.MDB";
  }

  // Opens SQLite files and link files by the same "ACCESS" engine, which is what lets one call
  // read a path before and after its move. The locals are destroyed in reverse order: database,
  // workspace, then engine.
  std::vector<std::string> ReadThroughEngine(const std::string& file,
                                             const std::vector<std::string>& tables) {
    auto engine = db::MakeEngine("ACCESS");
    auto workspace = engine->CreateWorkspace("WS", "Admin", "");
    auto database = workspace->OpenDatabase(file, false, true);
    return Rows(*database, tables);
  }
  // Asks the server directly, past the gateway's engine, as the role veltro.
  std::string Server(const std::string& sql) { return server_->Query(sql, database_, "veltro"); }

  PostgresServer* server_ = nullptr;
  std::string database_, uri_, file_;
  testing::TempDir dir_;
};

// The schema gathers what a move could lose: declared types such as YESNO and CURRENCY, a column
// without a type, a default with a doubled quote, a table name with a blank, a primary key whose
// order differs from the column order, a table without a key, and a view. The test compares what
// the engine reads before and after, then looks at the server's own catalog, and last at the
// declared types that fields report.
TEST_F(MoveTest, MovedTablesReadAsTheSqliteFileDid) {
  testing::ExecSql(
      file_,
      "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer VARCHAR(20) NOT NULL,"
      " Total NUMERIC, Rate REAL, Paid YESNO DEFAULT 0, Placed DATE, Stamp DATETIME,"
      " Status TEXT DEFAULT 'It''s open', Note);"
      "CREATE INDEX ByCustomer ON Orders (Customer, Placed);"
      "CREATE TABLE \"Line Items\" (OrderID INTEGER, Line INTEGER, \"Unit Price\" CURRENCY,"
      " Mixed DATE, UNIQUE (OrderID, Line), PRIMARY KEY (Line, OrderID));"
      "CREATE TABLE Members (FirstName TEXT, LastName TEXT);"
      "CREATE VIEW Cheap AS SELECT * FROM Orders WHERE Total < 2;"
      "INSERT INTO Orders VALUES (3, 'Cy & <Co>', 12, 0.1, 1, '2024-01-31',"
      " '2024-01-31 10:20:30', 'Shipped', 8);"
      "INSERT INTO Orders VALUES (1, 'Ælfred', 1.25, 2, 0, NULL, NULL, NULL, 7);"
      "INSERT INTO Orders (OrderID, Customer) VALUES (2, '');"
      "INSERT INTO \"Line Items\" VALUES (1, 1, 5, '10:30:00'), (3, 1, NULL, NULL),"
      " (1, 2, 19.99, '2024-02-01');"
      "INSERT INTO Members VALUES ('Zed', 'Last'), ('Al', NULL), ('Zed', 'First');");
  const std::vector<std::string> tables = {"Orders", "Line Items", "Members"};
  // Has to be read now: after the move the same path holds a link and no longer the tables.
  const std::vector<std::string> before = ReadThroughEngine(file_, tables);

  // Three rows in each of the three tables make the 9 reported. The view is left behind with a
  // note on stderr, and the move still exits with 0.
  const AdminRun moved = Admin({"move", file_, uri_});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("Moved 3 tables (9 rows)"), std::string::npos) << moved.out;
  EXPECT_NE(moved.err.find("view Cheap is not moved"), std::string::npos) << moved.err;
  ASSERT_TRUE(Exists(file_ + ".sqlite"));
  // The SQLite file now lives on under the added .sqlite suffix, and its old path holds one line
  // with the URI, so programs that open the old path reach the server.
  EXPECT_EQ(testing::ReadFile(file_), uri_ + "\n");

  // Values, kinds, names as written and key order: as on the file.
  EXPECT_EQ(ReadThroughEngine(file_, tables), before);
  EXPECT_EQ(ReadThroughEngine(file_ + ".sqlite", tables), before);
  // Unquoted names find the lower-case tables whatever their case.
  EXPECT_EQ(Server("SELECT count(*) FROM ORDERS WHERE orderID > 1"), "2");

  // Keys, defaults, indexes and the next number of the integer key.
  EXPECT_EQ(Server("SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM pg_index i, "
                   "unnest(i.indkey) WITH ORDINALITY k(att, n), pg_attribute a WHERE "
                   "i.indrelid = '\"Line Items\"'::regclass AND i.indisprimary AND "
                   "a.attrelid = i.indrelid AND a.attnum = k.att"),
            "line,orderid");
  EXPECT_EQ(Server("SELECT count(*) FROM pg_indexes WHERE tablename = 'Line Items' AND "
                   "indexdef LIKE 'CREATE UNIQUE INDEX%(orderid, line)'"),
            "1");
  EXPECT_EQ(Server("SELECT indexdef FROM pg_indexes WHERE indexname = 'bycustomer'"),
            "CREATE INDEX bycustomer ON public.orders USING btree (customer, placed)");
  // Leaves OrderID out. The moved rows end at 3, so the number handed out has to be 4; a counter
  // left at its start would clash with row 1. The same row shows the defaults: 0 became false and
  // the doubled quote a single one.
  server_->Run("INSERT INTO orders (customer) VALUES ('New')", database_, "veltro");
  EXPECT_EQ(Server("SELECT orderid || '|' || paid || '|' || status FROM orders WHERE customer = "
                   "'New'"),
            "4|false|It's open");
  EXPECT_EQ(Server("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                   "'orders'::regclass AND attname = 'customer'"),
            "character varying(20)");
  // The write slot, with its one row.
  EXPECT_EQ(Server("SELECT count(*) FROM veltro_write_slot"), "1");

  // Fields report the SQLite schema's declared types, and writes convert by
  // them; a column changed on the server since, and a database moved before
  // the types were recorded, report the server's.
  auto engine = db::MakeEngine("ACCESS");
  auto workspace = engine->CreateWorkspace("WS", "Admin", "");
  {
    // Each of the three blocks opens the database afresh, so the types are looked up again after
    // the server's tables were changed between them.
    auto database = workspace->OpenDatabase(file_, false, false);
    // A SELECT is used here and the table itself below, so that fields of a query are seen to
    // report declared types too. Note was declared without a type and reports an empty string.
    auto orders = database->OpenRecordset("SELECT * FROM Orders", db::Recordset::kDynaset);
    const std::vector<std::pair<const char*, const char*>> declared = {
        {"Customer", "VARCHAR(20)"}, {"Total", "NUMERIC"}, {"Paid", "YESNO"},
        {"Placed", "DATE"},          {"Note", ""},         {"OrderID", "INTEGER"}};
    for (const auto& [name, type] : declared) {
      EXPECT_EQ(orders->FieldByName(name)->DeclaredType(), type) << name;
    }
    auto table = database->OpenRecordset("Orders", db::Recordset::kDynaset);
    struct Write {
      const char* field;
      const char* text;
      int error;
    };
    // The text for Customer has 25 characters against the declared 20. "many" is no number, which
    // both Total and the typeless Note refuse.
    for (const Write& write :
         {Write{"Customer", "a name longer than twenty", db::kErrFieldTooSmall},
          Write{"Total", "many", db::kErrConversion}, Write{"Note", "many", db::kErrConversion}}) {
      // Edit comes before each SetValue, and nothing is saved after it, so the row stays as it
      // was.
      table->Edit();
      EXPECT_EQ(testing::ErrorOf([&] { table->FieldByName(write.field)->SetValue(write.text); }),
                write.error)
          << write.field;
    }
    database->Close();
  }
  // Only customer is altered, so it falls back to the server's name for its type while Total keeps
  // its recorded one. The lower-case "text" is the server's spelling.
  server_->Run("ALTER TABLE orders ALTER COLUMN customer TYPE text", database_, "veltro");
  {
    auto database = workspace->OpenDatabase(file_, false, true);
    auto orders = database->OpenRecordset("Orders", db::Recordset::kTable);
    EXPECT_EQ(orders->FieldByName("Customer")->DeclaredType(), "text");
    EXPECT_EQ(orders->FieldByName("Total")->DeclaredType(), "NUMERIC");
    database->Close();
  }
  // Takes away the record of declared types, the state of a database moved without it. Total then
  // reports "numeric" in the server's lower case instead of the schema's "NUMERIC".
  server_->Run("DROP TABLE veltro_declared_types", database_, "veltro");
  {
    auto database = workspace->OpenDatabase(file_, false, true);
    auto orders = database->OpenRecordset("Orders", db::Recordset::kTable);
    EXPECT_EQ(orders->FieldByName("Total")->DeclaredType(), "numeric");
    database->Close();
  }
}

// A refused move must leave three things alone: the SQLite file at its path, the absence of a
// .sqlite copy, and the server's own orders table with its single row 42. They are checked after
// each refusal, and then a move with --replace shows that the same file can be moved.
TEST_F(MoveTest, RefusesWithNothingChanged) {
  testing::ExecSql(file_,
                   "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT);"
                   "INSERT INTO Orders VALUES (1, 'file');");
  server_->Run("CREATE TABLE orders (id integer); INSERT INTO orders VALUES (42);", database_,
               "veltro");
  // A link made the gateway's write slot there already: it is no clash.
  ASSERT_EQ(Admin({"link", dir_.path() + "/other.MDB", uri_}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // The cases cover a table name that clashes, a superuser's URI, a URI of another kind, a missing
  // file, an unknown option and an unknown sign-on value.
  const std::vector<Case> cases = {
      {{"move", file_, uri_}, "tables of the same names already (Orders)"},
      {{"move", file_, server_->Uri(database_, "postgres")}, "is a superuser"},
      {{"move", file_, "mysql://x"}, "not a PostgreSQL URI"},
      {{"move", dir_.path() + "/none.MDB", uri_}, "there is no"},
      {{"move", file_, uri_, "--force"}, "usage:"},
      {{"move", file_, uri_, "--sign-on=nobody"}, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const AdminRun run = Admin(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(file_ + ".sqlite"));
    // The first 15 bytes of an SQLite database file spell out its format, so this shows that the
    // path was not turned into a link.
    EXPECT_EQ(testing::ReadFile(file_).compare(0, 15, "SQLite format 3"), 0);
    EXPECT_EQ(Server("SELECT string_agg(id::text, ',') FROM orders"), "42");
  }
  // An older file at the .sqlite path stops the move even with --replace, which covers tables on
  // the server and not this file. The row 42 is still there afterwards, so the refusal comes
  // before any table is replaced.
  testing::WriteFile(file_ + ".sqlite", "kept before");
  EXPECT_NE(Admin({"move", file_, uri_, "--replace"}).err.find("move it away first"),
            std::string::npos);
  EXPECT_EQ(Server("SELECT string_agg(id::text, ',') FROM orders"), "42");
  unlink((file_ + ".sqlite").c_str());

  // Now the server's orders table gives way to the file's: 42 is gone and "1file" is the id and
  // customer of the moved row. The sign-on option becomes a second line of the link, and the write
  // slot still has its one row.
  const AdminRun replaced = Admin({"move", file_, uri_, "--sign-on=server", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(testing::ReadFile(file_), uri_ + "\nsign-on=server\n");
  EXPECT_EQ(Server("SELECT string_agg(id || customer, ',') FROM orders"), "1file");
  EXPECT_EQ(Server("SELECT count(*) FROM veltro_write_slot"), "1");
  // A path that already holds a link has no tables to move, so it is refused by name.
  EXPECT_NE(Admin({"move", file_, uri_}).err.find("is a link already"), std::string::npos);
}

// A program that opened the SQLite file before the move still holds it under its new name. If its
// writes succeeded, they would land in the .sqlite file while readers go to the server, and be
// lost without notice. The test therefore wants the late insert to fail and both copies to hold
// the single earlier row.
TEST_F(MoveTest, AWriterThatOpenedTheFileBeforeFailsInsteadOfWritingWhereNoneReads) {
  testing::ExecSql(file_,
                   "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT);"
                   "INSERT INTO Orders VALUES (1, 'before');");
  sqlite3* early = nullptr;
  ASSERT_EQ(sqlite3_open(file_.c_str(), &early), SQLITE_OK);
  // sqlite3_open puts off reading the file, so the SELECT makes the connection truly use it. WAL
  // mode is the harder setting, because committed changes may sit in a separate file beside the
  // database.
  ASSERT_EQ(sqlite3_exec(early, "PRAGMA journal_mode=WAL; SELECT count(*) FROM Orders", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  const AdminRun moved = Admin({"move", file_, uri_});
  ASSERT_EQ(moved.status, 0) << moved.err;
  // Any error will do; which one SQLite gives is not part of the promise.
  EXPECT_NE(sqlite3_exec(early, "INSERT INTO Orders VALUES (2, 'late')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(early);
  EXPECT_EQ(Server("SELECT string_agg(id || customer, ',') FROM orders"), "1before");
  EXPECT_EQ(ReadThroughEngine(file_ + ".sqlite", {"Orders"}),
            std::vector<std::string>{"Orders|ID=1:i|Customer=before:t"});
}

// Follows one link file through a first link, refused links, a role without write access and
// re-linking. A refused link must leave the old content in place, and the password must not show
// in the tool's output, although the link file itself has to hold it.
TEST_F(MoveTest, LinkChecksTheServerAndKeepsThePasswordOut) {
  const std::string link = dir_.path() + "/site.MDB";
  const std::string secret = "s3cr3t-pw";
  std::string with_password = uri_;
  // Turns user@ into user:password@, and relies on the URI naming a user.
  with_password.insert(with_password.find('@'), ":" + secret);

  // The dash makes the tool read the URI from stdin, which keeps the password out of the argument
  // list that other processes can see.
  const AdminRun linked = Admin({"link", link, "-"}, with_password + "\n");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out,
            "Linked " + link + " to veltro@" + server_->socket_folder() + "/" + database_ + "\n");
  EXPECT_EQ(testing::ReadFile(link), with_password + "\n");
  EXPECT_EQ(Server("SELECT count(*) FROM veltro_write_slot"), "1");
  struct stat info;
  ASSERT_EQ(stat(link.c_str(), &info), 0);
  // The owner may read and write, the group may read, and others get nothing.
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // it holds a password

  const std::string other = server_->NewDatabase();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  testing::ExecSql(file_, "CREATE TABLE t (x);");
  // The refusals are a superuser's URI, a database that does not exist and a path that holds an
  // SQLite database, which a link would overwrite.
  const std::vector<Case> refused = {
      {{"link", link, server_->Uri(other, "postgres")}, "is a superuser"},
      {{"link", link, server_->Uri("no_such_database")}, "cannot connect"},
      {{"link", file_, uri_}, "is an SQLite database"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.says);
    const AdminRun run = Admin(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(secret), std::string::npos);
  }
  EXPECT_EQ(testing::ReadFile(link), with_password + "\n");

  // Here the password is in the URI that fails, so an error message that quotes the URI as given
  // would reveal it.
  std::string bad_password = server_->Uri("no_such_database");
  bad_password.insert(bad_password.find('@'), ":" + secret);
  const AdminRun failed = Admin({"link", link, bad_password});
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(failed.err.find(secret), std::string::npos) << failed.err;

  // A role that may not make the write slot links for queries, with a note.
  server_->Run(
      "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'slotless') THEN "
      "CREATE ROLE slotless LOGIN; END IF; END $$");
  // The role may connect but not create tables. Linking still succeeds, so that queries work, and
  // the note on stderr says that writes are refused. to_regclass gives NULL for a missing table,
  // which confirms that no slot was made.
  const AdminRun reader = Admin({"link", link, server_->Uri(other, "slotless")});
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_NE(reader.err.find("writes through the link are refused"), std::string::npos)
      << reader.err;
  EXPECT_EQ(server_->Query("SELECT to_regclass('veltro_write_slot') IS NULL", other), "t");

  // The default role can create the slot in the same database, so linking again makes it and
  // replaces the link.
  ASSERT_EQ(Admin({"link", link, server_->Uri(other)}).status, 0);
  EXPECT_EQ(testing::ReadFile(link), server_->Uri(other) + "\n");
  EXPECT_EQ(server_->Query("SELECT count(*) FROM veltro_write_slot", other), "1");

  // Re-linking keeps the link's other lines unless told its sign-on.
  struct Relink {
    const char* had;
    std::vector<std::string> options;
    const char* has;  // after the URI
  };
  // Without an option the blank line, the comment and the sign-on line stay as they were. With
  // one, the sign-on line is replaced and the other lines remain. The last case has capitals and
  // blanks in the old line, which must still be recognised; otherwise the link would end up with
  // two sign-on lines.
  const std::vector<Relink> relinks = {
      {"\n# shop\nsign-on=server\n", {}, "\n# shop\nsign-on=server\n"},
      {"sign-on=server\n", {"--sign-on=gateway"}, "sign-on=gateway\n"},
      {"# shop\n Sign-On = gateway\n", {"--sign-on=server"}, "# shop\nsign-on=server\n"},
  };
  for (const Relink& c : relinks) {
    SCOPED_TRACE(c.had);
    testing::WriteFile(link, uri_ + "\n" + c.had);
    std::vector<std::string> args = {"link", link, server_->Uri(other)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const AdminRun run = Admin(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::ReadFile(link), server_->Uri(other) + "\n" + c.has);
  }
  // An unknown sign-on value is refused, and so is --replace, which move accepts and link does
  // not. The link keeps what the last re-link wrote.
  for (const char* option : {"--sign-on=everyone", "--replace"}) {
    const AdminRun run = Admin({"link", link, uri_, option});
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << option << ": " << run.err;
  }
  EXPECT_EQ(testing::ReadFile(link), server_->Uri(other) + "\n# shop\nsign-on=server\n");
}

// The example site, made by examples/setup, its pages asked for on its
// SQLite files and again after `veltro-admin move` put each database on a
// server database of its own.
class MovedPagesTest : public ::testing::Test {
 protected:
  // The recorder's port goes into the gateway's settings before any page is asked for, so the
  // site's mail reaches this test. A fatal failure inside MakeDatabases keeps the test body from
  // running.
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    example_ = dir_.path() + "/example";
    site_.WriteGatewayIni(site_.DefaultGatewayIni() +
                          "SMTPHOST=127.0.0.1\r\nSMTPPORT=" + smtp_.port() + "\r\n");
    MakeDatabases();
  }

  // The example's databases made anew in the site's data folder.
  void MakeDatabases() {
    std::string out, err;
    ASSERT_EQ(testing::RunProgram(
                  {"/usr/bin/env", "VELTRO_EXAMPLE_PASSWORD=example-pw", "/bin/bash",
                   std::string(VELTRO_SOURCE_DIR) + "/examples/setup", VELTRO_BUILD_DIR, example_},
                  "", &out, &err),
              0)
        << err;
    for (const char* name : {"shop", "secure", "archive"}) {
      const std::string folder = site_.data_root() + name;
      // The old folder has to go first: cp -r into an existing folder would put the copy inside
      // it, and a link file from an earlier state would remain.
      ASSERT_EQ(testing::RunProgram({"/bin/rm", "-rf", folder}, "", &out, &err), 0) << err;
      ASSERT_EQ(testing::RunProgram({"/bin/cp", "-r", example_ + "/data/" + name, folder}, "", &out,
                                    &err),
                0)
          << err;
    }
  }

  // Gives each database a server database of its own. Shop and archive both have a table called
  // Orders, so a shared one would refuse the second move. A failed assertion returns from this
  // helper alone, and the caller checks the files afterwards.
  void Move() {
    for (const char* name : {"shop", "secure", "archive"}) {
      const AdminRun moved =
          Admin({"move", site_.DatabaseFile(name), server_->Uri(server_->NewDatabase())});
      ASSERT_EQ(moved.status, 0) << moved.err;
    }
  }

  // The pages of `requests` with the Date header masked.
  std::vector<std::string> Pages(const std::vector<Fields>& requests) {
    std::vector<std::string> pages;
    for (const Fields& fields : requests) {
      // The requests run in the order given and later ones see what earlier ones changed. The
      // header's date line is dropped here and the date inside a report page is masked below,
      // since both differ between two runs.
      std::string page = testing::WithoutDateLine(site_.Run(fields).output);
      const std::string cell = "<TH ALIGN=RIGHT>Date:</TH>";
      const size_t at = page.find(cell);
      if (at != std::string::npos) {
        const size_t open = page.find("<I>", at), close = page.find("</I>", open);
        // Replaces the text from the opening tag up to the closing one, so the cell reads as a
        // star in both runs and the rest of the page is still compared.
        page.replace(open, close - open, "<I>*");
      }
      pages.push_back(page);
    }
    return pages;
  }

  static Fields Shop(Fields more) { return testing::GatewaySite::Form("shop", std::move(more)); }

  PostgresServer* server_ = nullptr;
  testing::TempDir dir_;
  std::string example_;
  testing::SmtpRecorder smtp_;
  testing::GatewaySite site_;
};

TEST_F(MovedPagesTest, QueriesReportsMailAndRecordsAsOnTheFiles) {
  auto stored = [](const std::string& name) {
    return Fields{{"ACTION", "GetQueryForm"},
                  {"DBPATH", ""},
                  {"DBTYPE", "ACCESS"},
                  {"DBNAME", "shop"},
                  {"QUERYNAME", name}};
  };
  const Fields report = {{"DBACTION", "Query"},
                         {"QUERYNAME", "Orders by Region"},
                         {"REPORTNAME", "REGIONS"},
                         {"FIELDS0", "OrderID, Customer, Region, Product, Qty, Status"},
                         {"FROM0", "Orders"},
                         {"ORDERBY0", "Region, OrderID"},
                         {"COOKIE0", "Orders <by> Region"}};
  // The same report is asked for from record 1, 11 and 16, so that paging over the sorted records
  // is compared too.
  auto page_of = [&](const char* start) {
    Fields fields = report;
    fields.push_back({"STARTREC", start});
    return Shop(fields);
  };
  // The first request must stay the JSON one, because the checks at the end look for a type name
  // in the first page. Several requests write table and column names in another case than the
  // schema does, which the server has to accept as the files do. One gives a wrong password, so
  // the refusal page is compared as well.
  std::vector<Fields> requests = {
      // The JSON answer names each field's declared type.
      Shop({{"DBACTION", "Query"},
            {"VELTROANSWER", "json"},
            {"FIELDS0", "*"},
            {"FROM0", "Orders"},
            {"ORDERBY0", "OrderID"}}),
      Shop({{"DBACTION", "Query"},
            {"QUERYNAME", "Order Search"},
            {"FIELDS0", "OrderID, Customer, Region, Product, Qty, Price, Status"},
            {"FROM0", "Orders"},
            {"WHERE0", "Qty GTE 10"}}),
      Shop({{"DBACTION", "Query"},
            {"FIELDS0", "*"},
            {"FROM0", "orders"},
            {"WHERE0", "region = 'East' AND PRICE > 4"},
            {"ORDERBY0", "orderid DESC"}}),
      Shop({{"DBACTION", "Query"},
            {"FIELDS0", "Status, COUNT(*) AS Orders"},
            {"FROM0", "Orders"},
            {"GROUPBY0", "Status"},
            {"ORDERBY0", "Status"}}),
      stored("BIGORDERS"),
      stored("BYREGION"),
      stored("ORDERSQL"),
      page_of("1"),
      page_of("11"),
      page_of("16"),
      Shop({{"DBACTION", "SendMail"},
            {"MAIL_TO", "Sales"},
            {"MAIL_CC", "Alan Turing"},
            {"MAIL_FROM", "shop@example.org"},
            {"MAIL_SUBJECT", "New widgets"},
            {"MAIL_MESSAGE", "In stock."}}),
      testing::GatewaySite::Form("secure", {{"DBACTION", "Query"},
                                            {"UID", "alice"},
                                            {"PWD", "wrong"},
                                            {"FIELDS0", "*"},
                                            {"FROM0", "Staff"}}),
      testing::GatewaySite::Form("secure", {{"DBACTION", "Query"},
                                            {"UID", "alice"},
                                            {"PWD", "example-pw"},
                                            {"FIELDS0", "Name, Room"},
                                            {"FROM0", "Staff"},
                                            {"ORDERBY0", "Name"}}),
      testing::GatewaySite::Form("archive",
                                 {{"DBACTION", "Query"}, {"FIELDS0", "*"}, {"FROM0", "Orders"}}),
  };
  // Record actions, where the server's engine writes records.
  const bool writes = db::MakeEngine("PostgreSQL")->WritesRecords();
  if (writes) {
    // These build on one another: an add, an add with a quantity that is no number, an edit, a
    // delete and an add to Members. The listing comes last and shows their effect; the checks at
    // the end count on that place.
    const std::vector<Fields> records = {
        Shop({{"DBACTION", "AddDBRecord"},
              {"TABLENAME0", "Orders"},
              {"Orders.Customer", "Ida <New>"},
              {"Orders.Region", "North"},
              {"Orders.Product", "Widget"},
              {"Orders.Qty", "3"},
              {"Orders.Price", "2.5"}}),
        Shop({{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}, {"Orders.Qty", "x"}}),
        Shop({{"DBACTION", "EditDBRecord"},
              {"KEYFIELD0", "Orders.OrderID"},
              {"KEYVALUE0", "2"},
              {"Orders.Qty", "30"}}),
        Shop({{"DBACTION", "DeleteDBRecord"}, {"KEYFIELD0", "Orders.OrderID"}, {"KEYVALUE0", "3"}}),
        Shop({{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Members"}, {"Members.FirstName", "No"}}),
        Shop({{"DBACTION", "Query"},
              {"FIELDS0", "*"},
              {"FROM0", "Orders"},
              {"ORDERBY0", "OrderID"}}),
    };
    requests.insert(requests.end(), records.begin(), records.end());
  }
  // Taken before the failing query is appended, so 6 steps back from the end is the first record
  // action, and 5 further on is the listing. Adding a record action means changing both numbers.
  // Without record actions the index is not used.
  const size_t first_record = requests.size() - (writes ? 6 : 0);
  requests.push_back(Shop({{"DBACTION", "Query"}, {"FIELDS0", "*"}, {"FROM0", "NoSuchTable"}}));
  // Collected before the move; the same list of requests is sent again afterwards.
  const std::vector<std::string> on_files = Pages(requests);
  const std::vector<testing::ReceivedMail> mail_from_files = smtp_.Messages();
  ASSERT_EQ(mail_from_files.size(), 1u);
  // Undo the file's record actions before the move.
  if (writes) {
    // The first run changed the files. Moved like that, the server would start from other data,
    // the add would find its record there already and the listings would differ.
    MakeDatabases();
    if (HasFatalFailure()) return;
  }
  Move();
  for (const char* name : {"shop", "secure", "archive"}) {
    // Without this check a move that did nothing would pass, since the files would be compared
    // with themselves. The prefix has 13 characters.
    ASSERT_EQ(testing::ReadFile(site_.DatabaseFile(name)).compare(0, 13, "postgresql://"), 0);
  }
  const std::vector<std::string> on_server = Pages(requests);
  ASSERT_EQ(on_server.size(), on_files.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(on_server[i], on_files[i]);
  }
  // Equal pages could be equal failures, so two are looked at directly. The query on a missing
  // table has to give the error number, and the JSON answer has to name REAL, the type as the
  // SQLite schema declares it.
  EXPECT_NE(on_server.back().find("(error #3078)"), std::string::npos) << on_server.back();
  EXPECT_NE(on_server.front().find("\"REAL\""), std::string::npos) << on_server.front();
  if (writes) {
    // The actions did their work on the server, not fail alike.
    EXPECT_NE(on_server[first_record].find("Added 1 record(s)."), std::string::npos);
    const std::string& orders = on_server[first_record + 5];
    // The customer was entered as "Ida <New>" and has to appear escaped. Grace Hopper has to be
    // missing from the listing, which follows the delete of order 3.
    EXPECT_NE(orders.find("Ida &lt;New&gt;"), std::string::npos) << orders;
    EXPECT_EQ(orders.find("Grace Hopper"), std::string::npos) << orders;
  }
  const std::vector<testing::ReceivedMail> mail = smtp_.Messages();
  // The recorder keeps the first run's message, so the second run has to add exactly one, to the
  // same recipients.
  ASSERT_EQ(mail.size(), mail_from_files.size() + 1);
  EXPECT_EQ(mail.back().recipients, mail_from_files.front().recipients);
}

}  // namespace
}  // namespace veltro
