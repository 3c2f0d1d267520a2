// Writing through record sets: AddNew, Edit, Update and Delete by rowid,
// the append-only set, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using veltro::testing::QueryValue;

// Exercises writes made through record sets against an SQLite file, then checks with plain SQL
// what the file really holds. A change starts with AddNew or Edit, fills fields through SetValue
// and is stored by Update, while Delete acts at once on the current record. The set's own view is
// usually checked first and the stored rows after Close, because an exclusive database keeps the
// second connection of Query out. Orders starts with three records, Pen, Ink and Pad in rowid
// order.
class RecordWritesTest : public DbTest {
 protected:
  // Reads the file through a connection of its own; the test's database must
  // be closed first when it holds the file exclusively.
  std::string Query(const std::string& sql) { return QueryValue(file_, sql); }
};

// Update has to leave the set standing on the record it wrote. After the edit of the second record
// the position is still 1, and one MoveNext reaches Pad rather than starting over. The stored
// quantities 10,4,12 show that the neighbours were not touched.
TEST_F(RecordWritesTest, EditUpdatesTheCurrentRecordByRowid) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->MoveNext();
  set->Edit();
  set->FieldByName("Qty")->SetValue("4");
  EXPECT_EQ(set->FieldByName("Qty")->GetValue().ToText(), "4");  // the edit buffer
  set->Update();
  EXPECT_EQ(set->FieldByName("Qty")->GetValue().ToText(), "4");
  EXPECT_EQ(set->AbsolutePosition(), 1);
  set->MoveNext();
  EXPECT_EQ(set->FieldByName("Item")->GetValue().ToText(), "Pad");
  database->Close();
  EXPECT_EQ(Query("SELECT group_concat(Qty) FROM Orders ORDER BY OrderID"), "10,4,12");
}

// An INTEGER PRIMARY KEY is SQLite's rowid under another name, so changing OrderID from 1 to 9
// also changes the address the set uses for the record. Update must take over the new rowid; with
// the old one, the read of Item below would look for a record that no longer exists.
TEST_F(RecordWritesTest, EditingTheIntegerKeyFollowsTheRecordToItsNewRowid) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->Edit();
  set->FieldByName("OrderID")->SetValue("9");
  set->Update();
  EXPECT_EQ(set->Bookmark(), Bookmark("9"));
  EXPECT_EQ(set->FieldByName("Item")->GetValue().ToText(), "Pen");
  database->Close();
  EXPECT_EQ(Query("SELECT Item FROM Orders WHERE OrderID = 9"), "Pen");
}

TEST_F(RecordWritesTest, DeleteRemovesTheCurrentRecordAndMoveNextGoesOn) {
  auto database = Open(false, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->MoveNext();
  set->Delete();
  // The set does not slide to a neighbour after Delete. It stays on the gap, where reading a value
  // fails and the position is -1, until a move leaves it.
  EXPECT_EQ(ErrorOf([&] { set->FieldAt(1).GetValue(); }), kErrRecordDeleted);
  EXPECT_EQ(set->AbsolutePosition(), -1);
  set->MoveNext();
  EXPECT_EQ(set->FieldAt(1).GetValue().ToText(), "Pad");
  // Positions count the records that remain: Pen is 0 and Pad, formerly 2, is now 1.
  EXPECT_EQ(set->AbsolutePosition(), 1);
  set->MoveLast();
  EXPECT_EQ(set->RecordCount(), 2);
  database->Close();
  EXPECT_EQ(Query("SELECT group_concat(Item) FROM Orders"), "Pen,Pad");
}

// The loop runs the set past its end, so the last record it read is not the one to delete. Delete
// must act on the rowid that MoveToBookmark restored, which removes Ink and leaves Pen and Pad.
TEST_F(RecordWritesTest, DeleteAfterTheSetMovedOnDeletesTheBookmarkedRecord) {
  auto database = Open(false, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->MoveNext();
  const Bookmark ink = set->Bookmark();
  for (set->MoveFirst(); !set->Eof(); set->MoveNext()) {
  }
  set->MoveToBookmark(ink);
  set->Delete();
  database->Close();
  EXPECT_EQ(Query("SELECT group_concat(Item) FROM Orders"), "Pen,Pad");
}

TEST_F(RecordWritesTest, AppendOnlySetShowsOnlyTheRecordsAddedThroughIt) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kDynaset, Recordset::kAppendOnly);
  // An empty set reports Eof and Bof together, although the table behind it already holds three
  // records.
  EXPECT_TRUE(set->Eof() && set->Bof());
  EXPECT_EQ(set->RecordCount(), 0);
  set->AddNew();
  set->FieldByName("Item")->SetValue("Clip");
  set->Update();
  EXPECT_EQ(set->RecordCount(), 1);
  EXPECT_FALSE(set->Eof() || set->Bof());
  EXPECT_EQ(set->AbsolutePosition(), 0);
  EXPECT_EQ(set->FieldByName("Item")->GetValue().ToText(), "Clip");
  // OrderID was never set, so SQLite assigns one above the largest rowid in the table. The value 6
  // also shows that the set reads back what was stored, not just the fields it was given.
  EXPECT_EQ(set->FieldByName("OrderID")->GetValue().ToText(), "6");
  set->AddNew();
  set->FieldByName("Item")->SetValue("Tape");
  set->Update();
  set->MoveFirst();
  EXPECT_EQ(Column(*set, 1), (std::vector<std::string>{"Clip", "Tape"}));
  set->MoveLast();
  EXPECT_EQ(set->RecordCount(), 2);
  database->Close();
  // Three records from the start plus Clip and Tape.
  EXPECT_EQ(Query("SELECT count(*) FROM Orders"), "5");
}

// Update stores a record even when no field was set. Unset fields must be left out of the insert,
// since an explicit NULL would override DEFAULT 0: Seen then reads as False, while Body, which has
// no default, is null.
TEST_F(RecordWritesTest, AddNewLeavesUnsetFieldsToTheTableDefaults) {
  veltro::testing::ExecSql(file_,
                           "CREATE TABLE Notes (Id INTEGER PRIMARY KEY, Body TEXT,"
                           " Seen YESNO DEFAULT 0)");
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Notes", Recordset::kDynaset, Recordset::kAppendOnly);
  set->AddNew();
  set->Update();
  EXPECT_EQ(set->FieldByName("Seen")->GetValue().ToText(), "False");
  EXPECT_TRUE(set->FieldByName("Body")->GetValue().IsNull());
}

TEST_F(RecordWritesTest, ABrokenConstraintStoresNothingAndNamesTheTable) {
  veltro::testing::ExecSql(file_, "CREATE TABLE Tags (Name TEXT NOT NULL UNIQUE)");
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kDynaset, Recordset::kAppendOnly);
  set->AddNew();
  // Key 1 already belongs to Pen, so the insert breaks the primary key.
  set->FieldByName("OrderID")->SetValue("1");
  set->FieldByName("Item")->SetValue("Twin");
  try {
    set->Update();
    FAIL() << "stored";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), kErrConstraint);
    EXPECT_NE(e.text().find("'Orders'"), std::string::npos) << e.text();
  }
  auto tags = database->OpenRecordset("Tags", Recordset::kDynaset, Recordset::kAppendOnly);
  tags->AddNew();
  // Name was left unset and has no default, so NOT NULL refuses the record.
  EXPECT_EQ(ErrorOf([&] { tags->Update(); }), kErrConstraint);
  // The failed Update also ended the AddNew, so a second Update finds nothing to store.
  EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
  database->Close();
  // The two counts are joined as text: "3" for Orders and "0" for Tags.
  EXPECT_EQ(Query("SELECT count(*) FROM Orders") + Query("SELECT count(*) FROM Tags"), "30");
}

// Conversion happens in SetValue, not in Update. The failure discards the pending record along
// with the Item value that was already accepted, so a caller that carries on cannot store half a
// record.
TEST_F(RecordWritesTest, AValueThatDoesNotConvertDropsTheWholeRecord) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kDynaset, Recordset::kAppendOnly);
  set->AddNew();
  set->FieldByName("Item")->SetValue("Good");
  try {
    set->FieldByName("Qty")->SetValue("twelve");
    ADD_FAILURE() << "converted";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.number(), kErrConversion);
    EXPECT_NE(e.text().find("'Qty'"), std::string::npos) << e.text();
  }
  EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
  database->Close();
  EXPECT_EQ(Query("SELECT count(*) FROM Orders"), "3");
}

TEST_F(RecordWritesTest, MovingAbandonsAnEdit) {
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Orders", Recordset::kTable);
  set->Edit();
  set->FieldByName("Qty")->SetValue("99");
  set->MoveNext();
  EXPECT_EQ(ErrorOf([&] { set->Update(); }), kErrNoEditInProgress);
  // Outside an edit, setting a field is refused just as Update is.
  EXPECT_EQ(ErrorOf([&] { set->FieldAt(2).SetValue("1"); }), kErrNoEditInProgress);
  database->Close();
  EXPECT_EQ(Query("SELECT Qty FROM Orders WHERE OrderID = 1"), "10");
}

TEST_F(RecordWritesTest, ReadOnlySetsRefuseEveryWrite) {
  auto shared = Open(false, false);
  auto read_only = Open(false, true);
  // Two different reasons to refuse: a set built from a SELECT, even on a writable database, and a
  // table set on a database opened read-only.
  std::unique_ptr<Recordset> sets[] = {
      shared->OpenRecordset("SELECT * FROM Orders", Recordset::kDynaset),
      read_only->OpenRecordset("Orders", Recordset::kTable),
  };
  for (auto& set : sets) {
    EXPECT_EQ(ErrorOf([&] { set->AddNew(); }), kErrNotUpdatable);
    EXPECT_EQ(ErrorOf([&] { set->Edit(); }), kErrNotUpdatable);
    EXPECT_EQ(ErrorOf([&] { set->Delete(); }), kErrNotUpdatable);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM Orders"), "3");
}

// A column named rowid hides SQLite's name for the real one. Walking by true rowid gives first,
// then second, so the delete leaves "first"; going by the text column would put 'a' ahead of 'b'
// and remove the wrong record. The field count of 2 shows that the address is not exposed as a
// field.
TEST_F(RecordWritesTest, ATableWithAColumnNamedRowidIsStillAddressedByItsRowid) {
  veltro::testing::ExecSql(file_,
                           "CREATE TABLE Odd (rowid TEXT, Name TEXT);"
                           "INSERT INTO Odd VALUES ('b', 'first'), ('a', 'second');");
  auto database = Open(true, false);
  auto set = database->OpenRecordset("Odd", Recordset::kTable);
  EXPECT_EQ(set->FieldCount(), 2);
  set->MoveNext();
  set->Delete();
  database->Close();
  EXPECT_EQ(Query("SELECT group_concat(Name) FROM Odd"), "first");
}

}  // namespace
}  // namespace db
}  // namespace veltro
