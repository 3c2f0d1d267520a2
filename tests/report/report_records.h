// Real SQLite record sets for the renderer tests, made from column names and
// rows: each call writes a fresh table and opens a dynaset on it.
#ifndef VELTRO_TESTS_REPORT_REPORT_RECORDS_H_
#define VELTRO_TESTS_REPORT_REPORT_RECORDS_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/sqlite/sqlite_engine.h"
#include "report/memory_recordset.h"
#include "support/test_support.h"

namespace veltro {
namespace testing {

class ReportRecords {
 public:
  ReportRecords() { workspace_ = db::SqliteEngine().CreateWorkspace("WS1", "Admin", ""); }

  // A dynaset over the rows in their order; every column holds text.
  std::unique_ptr<db::Recordset> Make(const std::vector<std::string>& names,
                                      const std::vector<Row>& rows) {
    const std::string file = dir_.path() + "/t" + std::to_string(++made_) + ".MDB";
    std::string columns, sql;
    for (const std::string& name : names) {
      if (!columns.empty()) columns += ", ";
      columns += Quote(name, '"') + " TEXT";
    }
    sql = "CREATE TABLE t (" + columns + ");";
    for (const Row& row : rows) {
      std::string values;
      for (const Cell& cell : row) {
        if (!values.empty()) values += ", ";
        values += cell ? Quote(*cell, '\'') : "NULL";
      }
      sql += "INSERT INTO t VALUES (" + values + ");";
    }
    ExecSql(file, sql);
    databases_.push_back(workspace_->OpenDatabase(file, false, true));
    return databases_.back()->OpenRecordset("SELECT * FROM t ORDER BY rowid",
                                            db::Recordset::kDynaset);
  }

 private:
  static std::string Quote(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
      out += c;
      if (c == quote) out += c;
    }
    return out + quote;
  }

  TempDir dir_;
  std::unique_ptr<db::Workspace> workspace_;
  std::vector<std::unique_ptr<db::Database>> databases_;
  int made_ = 0;
};

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_REPORT_REPORT_RECORDS_H_
