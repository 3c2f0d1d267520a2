// Record set navigation: the positions, counts and flags that reports and
// record actions rely on.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using RecordsetTest = DbTest;

// Checks how record sets move, count, find fields and choose their source, mostly on the three
// Orders records. A set opens on its first record, moves change the current one, and field reads
// go through to wherever the set then stands. The record count is complete only after MoveLast, so
// tests that need a total move there first. Tests that need other schema objects add them with
// ExecSql before opening the database.
TEST_F(RecordsetTest, TableSetWalksInRowidOrderAndCountsAfterMoveLast) {
  auto database = Open();
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  ASSERT_EQ(set->FieldCount(), 7);
  EXPECT_EQ(set->FieldAt(1).Name(), "Item");
  EXPECT_FALSE(set->Bof());
  EXPECT_FALSE(set->Eof());
  EXPECT_EQ(set->RecordCount(), 1);  // not empty, not yet counted
  EXPECT_EQ(set->AbsolutePosition(), 0);
  set->MoveLast();
  EXPECT_EQ(set->RecordCount(), 3);
  EXPECT_EQ(set->AbsolutePosition(), 2);
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Pad");
  set->MoveNext();
  EXPECT_TRUE(set->Eof());
  // Past the end there is no current record, so the position is -1 and reading a value fails.
  EXPECT_EQ(set->AbsolutePosition(), -1);
  EXPECT_EQ(ErrorOf([&] { set->FieldAt(0).GetValue(); }), kErrNoCurrentRecord);
}

// A bookmark holds the rowid as text, so it stays valid wherever the set goes. Returning to "2"
// also restores position 1, and MoveNext carries on from there to Pad.
TEST_F(RecordsetTest, BookmarkReturnsToTheRecordAfterTheSetMoved) {
  auto database = Open();
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->MoveNext();
  const Bookmark ink = set->Bookmark();
  EXPECT_EQ(ink, Bookmark("2"));  // the rowid
  set->MoveLast();
  set->MoveToBookmark(ink);
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Ink");
  EXPECT_EQ(set->AbsolutePosition(), 1);
  set->MoveNext();
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Pad");
  // Rowids may have gaps. No record has rowid 4, and the set reports that instead of settling on a
  // nearby one.
  EXPECT_EQ(ErrorOf([&] { set->MoveToBookmark(Bookmark("4")); }), kErrNoCurrentRecord);
}

TEST_F(RecordsetTest, FieldsByNameAndValuesOfEachKind) {
  auto database = Open();
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  EXPECT_EQ(set->FieldByName("item"), nullptr);  // exact names only
  ASSERT_NE(set->FieldByName("Shipped"), nullptr);
  EXPECT_EQ(set->FieldByName("Shipped")->GetValue().kind(), Value::Kind::kBoolean);
  EXPECT_EQ(set->FieldByName("Shipped")->GetValue().ToText(), "True");
  EXPECT_EQ(set->FieldByName("Qty")->GetValue().ToText(), "10");
  EXPECT_EQ(set->FieldByName("Price")->GetValue().ToText(), "1.5");
  EXPECT_EQ(set->FieldByName("Due")->GetValue().ToText(), "2024-03-05");
  EXPECT_TRUE(set->FieldByName("Note")->GetValue().IsNull());
  set->MoveNext();
  EXPECT_EQ(set->FieldByName("Price")->GetValue().ToText(), "0.1");
  EXPECT_EQ(set->FieldByName("Shipped")->GetValue().ToText(), "False");
  // Seven fields have indexes 0 to 6, so 7 is the first one out of range.
  EXPECT_EQ(ErrorOf([&] { set->FieldAt(7); }), kErrFieldNotFound);
}

TEST_F(RecordsetTest, TableNamesIgnoreCaseAndMissingTablesAreNamed) {
  auto database = Open();
  EXPECT_TRUE(database->HasTable("orders"));
  // Ignoring case does not mean matching a prefix: "Order" is not "Orders".
  EXPECT_FALSE(database->HasTable("Order"));
  auto set = database->OpenRecordset("ORDERS", Recordset::kTable);
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Pen");
  try {
    database->OpenRecordset("Customers", Recordset::kTable);
    FAIL() << "no error";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), kErrTableNotFound);
    EXPECT_NE(e.text().find("'Customers'"), std::string::npos) << e.text();
  }
  // A table missing inside a SELECT gives the same error number as a missing table opened by name.
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("SELECT * FROM Nope", 2); }), kErrTableNotFound);
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("Orders", 4); }), kErrBadArgument);
}

// SQLite lists tables, views, indexes and triggers in one schema table, so a lookup by name alone
// would also find ByItem and Stamp. The lookup has to consider the kind of object as well.
TEST_F(RecordsetTest, ViewsAreTablesToOpenIndexesAndTriggersAreNot) {
  veltro::testing::ExecSql(file_,
                           "CREATE VIEW Cheap AS SELECT Item FROM Orders WHERE Price < 1;"
                           "CREATE INDEX ByItem ON Orders (Item);"
                           "CREATE TRIGGER Stamp AFTER INSERT ON Orders BEGIN SELECT 1; END;");
  auto database = Open();
  EXPECT_TRUE(database->HasTable("cheap"));
  // Only Ink, at 0.1, costs less than 1; Pen costs 1.5.
  EXPECT_EQ(Column(*database->OpenRecordset("CHEAP", Recordset::kDynaset), 0),
            (std::vector<std::string>{"Ink"}));
  for (const char* name : {"ByItem", "Stamp"}) {
    EXPECT_FALSE(database->HasTable(name)) << name;
    EXPECT_EQ(ErrorOf([&] { database->OpenRecordset(name, Recordset::kTable); }), kErrTableNotFound)
        << name;
  }
}

TEST_F(RecordsetTest, ParametersAreBoundAsText) {
  auto database = Open();
  // The quote and the OR in the first value stay part of the text compared with Item, so it
  // matches nothing. Only "12" finds a record, Pad; had the value been spliced into the SQL, the
  // condition would have changed.
  auto set = database->OpenRecordset("SELECT Item FROM Orders WHERE Item = ? OR Qty = ?",
                                     std::vector<std::string>{"Ink' OR 1=1 --", "12"});
  EXPECT_EQ(Column(*set, 0), (std::vector<std::string>{"Pad"}));
  auto two = database->OpenRecordset("SELECT Item FROM Orders WHERE Qty > ? ORDER BY Qty",
                                     std::vector<std::string>{"5"});
  two->MoveLast();
  // Qty still compares as a number with the bound text "5", giving 10 and 12 in that order.
  // Compared as text, "10" would sort before "5".
  EXPECT_EQ(two->RecordCount(), 2);
  EXPECT_EQ(two->FieldAt(0).GetValue().ToText(), "Pad");
  // SQLite by itself treats an unbound parameter as NULL and returns no rows, so too few values
  // must be reported as an error here.
  EXPECT_EQ(ErrorOf([&] {
              database->OpenRecordset("SELECT Item FROM Orders WHERE Item = ?",
                                      std::vector<std::string>{});
            }),
            kErrEngine);
}

}  // namespace
}  // namespace db
}  // namespace veltro
