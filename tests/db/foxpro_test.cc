// A FoxPro folder through the engine: the connect text picks the folder
// engine, and its tables are read like any others, never written.
#include <gtest/gtest.h>

#include "db_fixture.h"
#include "dbf/dbf_fixture.h"

namespace veltro {
namespace db {
namespace {

using FoxProTest = DbTest;

TEST_F(FoxProTest, ConnectTextOpensAFolderOfTablesReadOnly) {
  const std::string folder = dir_.path() + "/fox";
  veltro::testing::MakeDirs(folder);
  const std::string table = folder + "/parts.dbf";
  veltro::testing::DbfCreate(table, {"-s", "NAME", "10", "-n", "QTY", "5", "0"});
  veltro::testing::DbfAdd(table, {"bolt", "7"});
  veltro::testing::DbfAdd(table, {"nut", "12"});
  const std::string before = veltro::testing::ReadFile(table);

  auto database = workspace_->OpenDatabase(folder, false, true, "FoxPro 2.6;UID=a;PWD=b;");
  EXPECT_TRUE(database->HasTable("parts"));
  auto set = database->OpenRecordset("SELECT NAME FROM parts WHERE QTY > 10", Recordset::kDynaset);
  EXPECT_EQ(Column(*set, 0), (std::vector<std::string>{"nut"}));
  auto whole = database->OpenRecordset("parts", Recordset::kTable);
  EXPECT_EQ(ErrorOf([&] { whole->Edit(); }), kErrNotUpdatable);
  EXPECT_EQ(ErrorOf([&] { database->OpenRecordset("DELETE FROM parts", 2); }), kErrNotSelect);
  whole->Close();
  database->Close();
  EXPECT_EQ(veltro::testing::ReadFile(table), before);
}

}  // namespace
}  // namespace db
}  // namespace veltro
