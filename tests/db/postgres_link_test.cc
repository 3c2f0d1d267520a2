// Linked databases: an "ACCESS" database file that holds a libpq URI opens
// the server database it names, on the test server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/engine_errors.h"
#include "db/engines/engines.h"
#include "db/postgres/libpq_api.h"
#include "support/postgres_server.h"
#include "support/test_support.h"

namespace veltro {
namespace db {
namespace {

using veltro::testing::ErrorOf;
using veltro::testing::PostgresServer;

class PostgresLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PostgresServer::Shared();
    if (server_ == nullptr) GTEST_SKIP() << PostgresServer::Missing();
    database_ = server_->NewDatabase();
    server_->Run(
        "CREATE TABLE orders (orderid integer PRIMARY KEY, customer varchar(20), total numeric,"
        " paid boolean, placed date, stamp timestamp, rate double precision);"
        "INSERT INTO orders VALUES (3, 'Cy', 12.00, true, '2024-01-31', '2024-01-31 10:20:30', "
        "0.1),"
        " (1, 'Al', 1.25, false, NULL, NULL, 2), (2, NULL, NULL, NULL, NULL, NULL, NULL);"
        "CREATE TABLE veltro_names (name text PRIMARY KEY);"
        "INSERT INTO veltro_names VALUES ('Orders'), ('OrderID'), ('Customer'), ('Total');",
        database_, "veltro");
    root_ = dir_.path() + "/";
    Link(server_->Uri(database_));
    engine_ = MakeEngine("ACCESS");
    workspace_ = engine_->CreateWorkspace("WS1", "Admin", "");
  }

  void Link(const std::string& contents) {
    veltro::testing::MakeDirs(root_ + "shop");
    veltro::testing::WriteFile(root_ + "shop/shop.mdb", "\n  \n" + contents + "\n");
  }
  std::unique_ptr<Database> Open() {
    return workspace_->OpenDatabase(DatabaseLocation{root_, "shop", "ACCESS"}, false, true);
  }
  std::string Orders() {
    return server_->Query(
        "SELECT string_agg(orderid || ':' || coalesce(customer, '-'), ',' "
        "ORDER BY orderid) FROM orders",
        database_, "veltro");
  }
  static std::vector<std::string> Row(Recordset& set) {
    std::vector<std::string> row;
    for (int i = 0; i < set.FieldCount(); ++i) row.push_back(set.FieldAt(i).GetValue().ToText());
    return row;
  }
  // The error text of `action`.
  template <typename F>
  static std::string MessageOf(F action) {
    try {
      action();
    } catch (const GatewayError& error) {
      return error.what();
    }
    return "";
  }

  PostgresServer* server_ = nullptr;
  std::string database_;
  veltro::testing::TempDir dir_;
  std::string root_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Workspace> workspace_;
};

TEST_F(PostgresLinkTest, NamesFindTablesWhateverTheirCaseAndShowTheRecordedSpelling) {
  auto database = Open();
  EXPECT_TRUE(database->HasTable("ORDERS"));
  auto table = database->OpenRecordset("Orders", Recordset::kTable);
  EXPECT_EQ(table->FieldAt(0).Name(), "OrderID");
  EXPECT_EQ(table->FieldAt(4).Name(), "placed");  // no spelling recorded
  // Table-type sets come in primary-key order.
  std::vector<std::string> keys;
  for (; !table->Eof(); table->MoveNext()) keys.push_back(table->FieldAt(0).GetValue().ToText());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "3"}));
  auto query = database->OpenRecordset(
      "SELECT orderID, CUSTOMER, Total AS Sum FROM ORDERS WHERE OrderId = 3", Recordset::kDynaset);
  // As SQLite heads them: a column as the schema spells it, an alias as written.
  EXPECT_EQ(query->FieldAt(0).Name(), "OrderID");
  EXPECT_EQ(query->FieldAt(1).Name(), "Customer");
  EXPECT_EQ(query->FieldAt(2).Name(), "Sum");
  database->Close();
}

TEST_F(PostgresLinkTest, ValuesReadInTheTextFormsOfTheSqliteEngine) {
  auto database = Open();
  auto set =
      database->OpenRecordset("SELECT * FROM orders ORDER BY orderid DESC", Recordset::kDynaset);
  EXPECT_EQ(Row(*set), (std::vector<std::string>{"3", "Cy", "12", "True", "2024-01-31",
                                                 "2024-01-31 10:20:30", "0.1"}));
  set->MoveNext();
  set->MoveNext();
  EXPECT_EQ(Row(*set), (std::vector<std::string>{"1", "Al", "1.25", "False", "", "", "2"}));
  EXPECT_EQ(set->FieldByName("Total")->GetValue().kind(), Value::Kind::kReal);
  set->MoveFirst();
  set->MoveNext();
  EXPECT_TRUE(set->FieldByName("Customer")->GetValue().IsNull());
  EXPECT_EQ(set->FieldByName("paid")->GetValue().ToText(), "");
  database->Close();
}

TEST_F(PostgresLinkTest, OnlyOneSelectRunsAndTheServerDatabaseStaysAsItWas) {
  const std::string before = Orders();
  auto database = Open();
  // Quotes, dollar quotes and remarks may hold a semicolon.
  for (const char* source : {"SELECT ';' AS x", "SELECT $$;$$ AS x", "SELECT $a$ ; $a$ AS x",
                             "SELECT E'\\';' AS x", "SELECT 1 AS x /* ; */", "SELECT 1 AS x;"}) {
    EXPECT_NO_THROW(database->OpenRecordset(source, Recordset::kDynaset)) << source;
  }
  for (const char* source :
       {"SELECT 1; DELETE FROM orders", "SELECT $$x$$; DELETE FROM orders",
        "SELECT E'\\\\'; DELETE FROM orders --'",
        "WITH d AS (DELETE FROM orders RETURNING *) "
        "SELECT * FROM d",
        "COPY orders TO STDOUT", "SELECT * INTO stolen FROM orders",
        "SELECT 1 FROM orders FOR UPDATE", "TRUNCATE orders", "SET ROLE postgres"}) {
    const int error = ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); });
    EXPECT_TRUE(error == kErrNotSelect || error == kErrSyntax) << source << ": " << error;
  }
  // Functions that read server files or write are refused by the role or the transaction.
  for (const char* source :
       {"SELECT pg_read_file('/etc/passwd')", "SELECT lo_import('/etc/passwd')",
        "SELECT nextval('nope')", "SELECT set_config('transaction_read_only', 'off', false)"}) {
    EXPECT_NE(ErrorOf([&] { database->OpenRecordset(source, Recordset::kDynaset); }), 0) << source;
  }
  database->Close();
  EXPECT_EQ(Orders(), before);
  EXPECT_EQ(server_->Query("SELECT count(*) FROM pg_class WHERE relname = 'stolen'", database_),
            "0");
}

// A missing table is named as the statement wrote it, in the SQLite engine's words.
TEST_F(PostgresLinkTest, AMissingTableIsNamedAsTheStatementWroteIt) {
  auto database = Open();
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT * FROM NoSuchTable", "NoSuchTable"},
      {"SELECT o.* FROM Orders o JOIN \"Gone \"\"Away\"\"\" g ON true", "Gone \"Away\""},
      {"SELECT 'é' AS x FROM Orders, Ünknown", "Ünknown"},
      {"SELECT * FROM public.Nowhere", "public.Nowhere"},
  };
  for (const auto& [sql, name] : cases) {
    SCOPED_TRACE(sql);
    auto open = [&, sql = sql] { database->OpenRecordset(sql, Recordset::kDynaset); };
    EXPECT_EQ(ErrorOf(open), kErrTableNotFound);
    EXPECT_EQ(MessageOf(open), "error 3078: " + TableNotFoundMessage(name));
  }
  EXPECT_EQ(MessageOf([&] { database->OpenRecordset("Nope", Recordset::kTable); }),
            "error 3078: " + TableNotFoundMessage("Nope"));
  database->Close();
}

TEST_F(PostgresLinkTest, BadLinksGiveClearErrorsWithoutTheUriOrItsPassword) {
  Link("this is no database");
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrUnrecognizedFormat);
  // A role that reads past its rights.
  Link(server_->Uri(database_, "postgres"));
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrCannotOpen);
  EXPECT_NE(MessageOf([&] { Open(); }).find("superuser"), std::string::npos);
  server_->Run("CREATE ROLE sneak LOGIN BYPASSRLS");
  Link(server_->Uri(database_, "sneak"));
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrCannotOpen);
  // The server refuses the login; nothing of the link shows.
  const std::string uri =
      "postgresql://nobody:Pa55word@" +
      server_->Uri(database_).substr(std::string("postgresql://veltro@").size());
  Link(uri);
  const std::string message = MessageOf([&] { Open(); });
  EXPECT_EQ(ErrorOf([&] { Open(); }), kErrCannotOpen) << message;
  EXPECT_EQ(message.find("Pa55word"), std::string::npos) << message;
  EXPECT_EQ(message.find(uri), std::string::npos) << message;
  EXPECT_NE(message.find("shop.mdb"), std::string::npos) << message;
}

// A table without a primary key reads, takes new records, and refuses
// edits and deletes with an error that names it; fields show the server's
// types, which decide the conversions of field writes.
TEST_F(PostgresLinkTest, ATableWithoutAKeyTakesAddsButNoEditsOrDeletes) {
  server_->Run("CREATE TABLE notes (body varchar(5), at timestamp, spot point);", database_,
               "veltro");
  auto database = workspace_->OpenDatabase(DatabaseLocation{root_, "shop", "ACCESS"}, true, false);
  auto added = database->OpenRecordset("Notes", Recordset::kDynaset, Recordset::kAppendOnly);
  EXPECT_EQ(added->FieldByName("body")->DeclaredType(), "character varying(5)");
  EXPECT_EQ(added->FieldByName("at")->DeclaredType(), "timestamp without time zone");
  added->AddNew();
  added->FieldByName("body")->SetValue("hi");
  added->FieldByName("at")->SetValue("1/31/2024 9:05 PM");
  added->FieldByName("spot")->SetValue("(1,2)");  // no integer, though "point" holds "int"
  added->Update();
  EXPECT_EQ(added->FieldByName("at")->GetValue().ToText(), "2024-01-31 21:05:00");
  database->Close();

  database = workspace_->OpenDatabase(DatabaseLocation{root_, "shop", "ACCESS"}, false, false);
  auto notes = database->OpenRecordset("notes", Recordset::kTable);
  EXPECT_EQ(notes->FieldByName("body")->GetValue().ToText(), "hi");
  EXPECT_EQ(ErrorOf([&] { notes->Edit(); }), kErrNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { notes->Delete(); }), kErrNotUpdatable);
  EXPECT_NE(MessageOf([&] { notes->Delete(); }).find("'notes' has no primary key"),
            std::string::npos);
  auto orders = database->OpenRecordset("SELECT * FROM orders", Recordset::kDynaset);
  EXPECT_EQ(orders->FieldByName("Total")->DeclaredType(), "numeric");
  database->Close();
  EXPECT_EQ(server_->Query("SELECT count(*) FROM notes", database_), "1");
}

// libpq is loaded when a link is opened; without it the link fails with an
// engine error that names the library and nothing of the link, and a later
// open that finds it goes on to the server. No server is needed: port 1
// refuses the connection.
TEST(PostgresLibraryTest, ALinkWithoutLibpqFailsWithAnErrorNamingIt) {
  veltro::testing::TempDir dir;
  const std::string uri = "postgresql://veltro:Pa55word@127.0.0.1:1/shop";
  veltro::testing::MakeDirs(dir.path() + "/shop");
  veltro::testing::WriteFile(dir.path() + "/shop/shop.mdb", uri + "\n");
  auto engine = MakeEngine("ACCESS");
  auto workspace = engine->CreateWorkspace("WS1", "Admin", "");
  // The error of opening the link: its number and its text.
  auto open = [&](std::string* message) {
    try {
      workspace->OpenDatabase(DatabaseLocation{dir.path() + "/", "shop", "ACCESS"}, false, true);
    } catch (const GatewayError& error) {
      *message = error.what();
      return error.number();
    }
    return 0;
  };

  SetLibpqNameForTest("libpq-missing.so.5");
  std::string missing;
  const int number = open(&missing);
  SetLibpqNameForTest("libpq.so.5");
  EXPECT_EQ(number, kErrCannotOpen) << missing;
  EXPECT_NE(missing.find("libpq-missing.so.5"), std::string::npos) << missing;
  EXPECT_NE(missing.find("'shop.mdb'"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("Pa55word"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("127.0.0.1"), std::string::npos) << missing;

  std::string refused;
  EXPECT_EQ(open(&refused), kErrCannotOpen) << refused;
  EXPECT_NE(refused.find("on its server"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("libpq"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Pa55word"), std::string::npos) << refused;
}

}  // namespace
}  // namespace db
}  // namespace veltro
