// A record set over 200,000 rows is counted and walked by stepping, never
// by loading it (the memory it takes is measured by bench/db_memory).
#include <gtest/gtest.h>

#include "db_fixture.h"

namespace veltro {
namespace db {
namespace {

using LargeSetTest = DbTest;

TEST_F(LargeSetTest, CountsAndWalks200000Rows) {
  veltro::testing::ExecSql(
      file_,
      "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Label TEXT);"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200000)"
      " INSERT INTO Big SELECT x, 'row ' || x FROM n;");
  auto database = Open(false, true);
  for (const char* source : {"Big", "SELECT Label FROM Big ORDER BY Id DESC"}) {
    SCOPED_TRACE(source);
    auto set = database->OpenRecordset(source, Recordset::kDynaset);
    EXPECT_EQ(set->RecordCount(), 1);
    set->MoveLast();
    EXPECT_EQ(set->RecordCount(), 200000);
    EXPECT_EQ(set->AbsolutePosition(), 199999);
    set->MoveFirst();
    int64_t walked = 0;
    std::string last;
    for (; !set->Eof(); set->MoveNext()) {
      ++walked;
      if (walked == 200000) last = set->FieldByName("Label")->GetValue().ToText();
    }
    EXPECT_EQ(walked, 200000);
    EXPECT_EQ(last, std::string(source) == "Big" ? "row 200000" : "row 1");
  }
}

// Move passes records as MoveNext would, whichever way the engine passes
// them: from a plain scan, a sorted statement, one with bound parameters and
// a table; into the last record, and past it.
TEST_F(LargeSetTest, MovePassesRecordsAsMoveNextWould) {
  veltro::testing::ExecSql(
      file_,
      "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Label TEXT);"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000)"
      " INSERT INTO Big SELECT x, 'row ' || x FROM n;");
  auto database = Open(false, true);
  const struct {
    const char* source;
    std::vector<std::string> parameters;
    const char* at_2001;  // the Label of record 2,001
  } cases[] = {
      {"SELECT Label FROM Big WHERE Id > 500", {}, "row 2501"},
      {"SELECT Label FROM Big ORDER BY Label DESC", {}, "row 1899"},
      {"SELECT Label FROM Big WHERE Id > ?", {"500"}, "row 2501"},
      {"Big", {}, "row 2001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto open = [&] {
      return c.parameters.empty() ? database->OpenRecordset(c.source, Recordset::kDynaset)
                                  : database->OpenRecordset(c.source, c.parameters);
    };
    auto set = open();
    set->MoveLast();
    const int64_t count = set->RecordCount();
    set->MoveFirst();
    set->Move(2000);
    EXPECT_EQ(set->AbsolutePosition(), 2000);
    EXPECT_EQ(set->FieldByName("Label")->GetValue().ToText(), c.at_2001);
    set->MoveNext();
    EXPECT_EQ(set->AbsolutePosition(), 2001);
    // Into the last record, then onto the end and past it.
    set->Move(count - 2002);
    EXPECT_EQ(set->AbsolutePosition(), count - 1);
    set->Move(1);
    EXPECT_TRUE(set->Eof());
    set->MoveFirst();
    EXPECT_EQ(ErrorOf([&] { set->Move(count + 1); }), kErrNoCurrentRecord);
    // Without a count first, Move walks.
    auto fresh = open();
    fresh->Move(2000);
    EXPECT_EQ(fresh->FieldByName("Label")->GetValue().ToText(), c.at_2001);
  }
}

}  // namespace
}  // namespace db
}  // namespace veltro
