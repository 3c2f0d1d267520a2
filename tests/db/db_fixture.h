// A real SQLite file made by each test, and the engine signed on as Admin.
#ifndef VELTRO_TESTS_DB_DB_FIXTURE_H_
#define VELTRO_TESTS_DB_DB_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"
#include "support/test_support.h"

namespace veltro {
namespace db {

using veltro::testing::ErrorOf;

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() + "/shop.MDB";
    veltro::testing::ExecSql(
        file_,
        "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Item TEXT(10), Qty INTEGER,"
        " Price CURRENCY, Shipped YESNO, Due DATE, Note);"
        "INSERT INTO Orders VALUES (1, 'Pen', 10, 1.5, 1, '2024-03-05', NULL);"
        "INSERT INTO Orders VALUES (2, 'Ink', 3, 0.1, 0, NULL, 'x');"
        "INSERT INTO Orders VALUES (5, 'Pad', 12, 2, 0, NULL, NULL);"
        "CREATE TABLE Empty (Name TEXT);");
    workspace_ = engine_.CreateWorkspace("WS1", "Admin", "");
  }

  std::unique_ptr<Database> Open(bool exclusive = false, bool read_only = false) {
    return workspace_->OpenDatabase(file_, exclusive, read_only);
  }

  // Every value of column `index`, walking from the first record to EOF.
  static std::vector<std::string> Column(Recordset& set, int index) {
    std::vector<std::string> values;
    for (; !set.Eof(); set.MoveNext()) values.push_back(set.FieldAt(index).GetValue().ToText());
    return values;
  }

  veltro::testing::TempDir dir_;
  std::string file_;
  SqliteEngine engine_;
  std::unique_ptr<Workspace> workspace_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_TESTS_DB_DB_FIXTURE_H_
