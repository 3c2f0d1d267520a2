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

}  // namespace
}  // namespace db
}  // namespace veltro
