// MoveLast counts a dynaset without reading it, and still stands on a last
// record whose values can be read, whatever shape the SELECT has; and no
// single value of a result can grow past the engine's bound.
#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using MoveLastTest = DbTest;

TEST_F(MoveLastTest, CountsAndStandsOnTheLastRecord) {
  const struct {
    const char* select;
    int64_t count;
    const char* last;
  } cases[] = {
      {"SELECT * FROM Orders", 3, "Pad"},
      {"SELECT Item FROM Orders ORDER BY Item DESC", 3, "Ink"},
      {"SELECT Item FROM Orders ORDER BY OrderID LIMIT 2", 2, "Ink"},
      {"SELECT Item FROM Orders -- trailing comment", 3, "Pad"},
      {"WITH big AS (SELECT * FROM Orders WHERE Qty > 5) SELECT Item FROM big", 2, "Pad"},
      {"SELECT Item FROM Orders WHERE Qty > 100", 0, nullptr},
      // The count leaves out a closing ORDER BY, but never one that a LIMIT
      // follows or one inside parentheses or a text.
      {"SELECT Item FROM Orders WHERE Item <> ') ORDER BY' ORDER BY Item DESC", 3, "Ink"},
      {"SELECT Item FROM Orders ORDER BY Item LIMIT 1 OFFSET 1", 1, "Pad"},
      {"SELECT Item FROM (SELECT Item FROM Orders ORDER BY Item LIMIT 2) ORDER BY Item DESC", 2,
       "Ink"},
      {"SELECT Item, row_number() OVER (ORDER BY Item) FROM Orders /* ORDER BY */ ORDER BY 2", 3,
       "Pen"},
  };
  auto db = Open(false, true);
  for (const auto& c : cases) {
    auto set = db->OpenRecordset(c.select, Recordset::kDynaset);
    if (c.count == 0) {
      EXPECT_EQ(ErrorOf([&] { set->MoveLast(); }), kErrNoCurrentRecord) << c.select;
      EXPECT_TRUE(set->Eof() && set->Bof());
      continue;
    }
    set->MoveLast();
    EXPECT_EQ(set->RecordCount(), c.count) << c.select;
    EXPECT_EQ(set->AbsolutePosition(), c.count - 1) << c.select;
    Field* item = set->FieldByName("Item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetValue().ToText(), c.last) << c.select;
    set->MoveNext();
    EXPECT_TRUE(set->Eof()) << c.select;
    set->MoveFirst();
    EXPECT_EQ(Column(*set, 0).size(), static_cast<size_t>(c.count)) << c.select;
  }
}

// Counting and going back to the first record do not run the statement
// again: a statement whose rows differ on every run gives the same first row.
TEST_F(MoveLastTest, CountingThenMovingFirstKeepsTheRunInHand) {
  auto db = Open(false, true);
  auto set = db->OpenRecordset("SELECT random() AS r FROM Orders ORDER BY 1", Recordset::kDynaset);
  const std::string first = set->FieldAt(0).GetValue().ToText();
  set->MoveLast();
  EXPECT_EQ(set->RecordCount(), 3);
  set->MoveFirst();
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), first);
  EXPECT_EQ(set->AbsolutePosition(), 0);
  set->MoveNext();
  set->MoveNext();
  set->MoveNext();
  EXPECT_TRUE(set->Eof());
}

TEST_F(MoveLastTest, WalkingOnAfterAnUnreadLastRecordEndsTheSet) {
  auto db = Open(false, true);
  auto set = db->OpenRecordset("SELECT OrderID FROM Orders", Recordset::kDynaset);
  set->MoveLast();
  set->MoveNext();  // the last record's values were never read
  EXPECT_TRUE(set->Eof());
  EXPECT_EQ(set->RecordCount(), 3);
  set->MoveLast();
  EXPECT_EQ(set->FieldAt(0).GetValue().ToText(), "5");
}

// A single call that would build a huge value fails at once instead of
// running past the time bound and taking gigabytes.
// Moving on reads no values; the record stood on is read when first asked
// for, from a SELECT and from a table alike, and an edit after skipping
// changes the record it stands on.
TEST_F(MoveLastTest, SkippedRecordsAreReadOnlyWhenAskedFor) {
  auto db = Open();
  for (int type : {Recordset::kDynaset, Recordset::kTable}) {
    auto set =
        db->OpenRecordset(type == Recordset::kTable ? "Orders" : "SELECT * FROM Orders", type);
    set->MoveNext();
    set->MoveNext();
    EXPECT_EQ(set->FieldByName("Item")->GetValue().ToText(), "Pad") << type;
    EXPECT_EQ(set->AbsolutePosition(), 2);
    set->MoveFirst();
    set->MoveNext();
    EXPECT_EQ(set->FieldByName("OrderID")->GetValue().ToText(), "2") << type;
  }
  auto table = db->OpenRecordset("Orders", Recordset::kTable);
  table->MoveNext();
  table->Edit();
  table->FieldByName("Qty")->SetValue("33");
  table->Update();
  table->Close();
  db->Close();
  EXPECT_EQ(veltro::testing::QueryValue(file_, "SELECT Qty FROM Orders WHERE OrderID = 2"), "33");
}

using ValueLimitTest = DbTest;

TEST_F(ValueLimitTest, HugeValuesAreRefused) {
  auto db = Open(false, true);
  for (const char* select :
       {"SELECT length(randomblob(999999999))", "SELECT length(zeroblob(999999999))",
        "SELECT length(replace(hex(zeroblob(20000000)), '0', '00'))"}) {
    EXPECT_NE(ErrorOf([&] {
                auto set = db->OpenRecordset(select, Recordset::kDynaset);
                set->FieldAt(0).GetValue();
              }),
              0)
        << select;
  }
}

}  // namespace
}  // namespace db
}  // namespace veltro
