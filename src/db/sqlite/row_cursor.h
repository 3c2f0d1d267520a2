// Row cursors: how a record set steps through its rows. Rows are read on
// demand, one at a time, so a set of any size costs the memory of one row.
#ifndef VELTRO_DB_ROW_CURSOR_H_
#define VELTRO_DB_ROW_CURSOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/column_type.h"
#include "db/sqlite/sqlite_columns.h"
#include "db/sqlite/sqlite_connection.h"

namespace veltro {
namespace db {

struct Column {
  std::string name;
  ColumnType type;
  std::string declared;  // as the statement's source declares it
};

class RowCursor {
 public:
  virtual ~RowCursor() = default;
  // Starts again before the first row (a new run of the statement).
  virtual void Restart() = 0;
  // Reads the next row into `row` (unless it is null: counting and skipping
  // read no values) and its key into `key`; false at the end.
  virtual bool Next(std::vector<Value>* row, int64_t* key) = 0;
  // Reads the row that the last successful Next stood on, when nothing has
  // moved the cursor since; false when the cursor cannot.
  virtual bool ReadCurrent(std::vector<Value>* row) {
    (void)row;
    return false;
  }
  // Reads the row of `key` and continues after it; false when it is gone.
  virtual bool Fetch(int64_t key, std::vector<Value>* row) = 0;
  // Counts the rows without stepping through them and stands after the last,
  // giving the count and the last row's key; false when the cursor cannot.
  virtual bool SkipToEnd(int64_t* count, int64_t* last_key) {
    (void)count, (void)last_key;
    return false;
  }
  // Passes up to `rows` rows after the current one without reading them and
  // stands on the last one passed (its key in `key`); gives how many it
  // passed, fewer only at the end. 0 when the cursor cannot.
  virtual int64_t Skip(int64_t rows, int64_t* key) {
    (void)rows, (void)key;
    return 0;
  }
  // The index from 0 of the row of `key` in the cursor's order.
  virtual int64_t IndexOf(int64_t key) = 0;
  // Called before the set writes through the connection; the cursor then
  // continues after its last row by key.
  virtual void BeforeWrite() {}
  // A row the set added (`key`) or deleted.
  virtual void Added(int64_t key) { (void)key; }
  virtual void Removed(int64_t key) { (void)key; }
};

// The columns of `stmt` from column `first` on.
std::vector<Column> ColumnsOf(sqlite3_stmt* stmt, int first);

// Reads the current row of `stmt` from column `first` on into `row`; a null
// `row` reads nothing.
void ReadRow(sqlite3_stmt* stmt, int first, const std::vector<Column>& columns,
             std::vector<Value>* row);

// The rows of one SELECT, in its order; keys are row indexes from 0.
std::unique_ptr<RowCursor> MakeStatementCursor(SqliteConnection* connection, Statement stmt,
                                               std::vector<Column> columns, std::string subject);

// A table's rows in rowid order; keys are rowids. `rowid` names the rowid.
std::unique_ptr<RowCursor> MakeTableCursor(SqliteConnection* connection, const std::string& table,
                                           const std::string& rowid, std::vector<Column> columns);

// Only the rows added through the set, in the order they were added.
std::unique_ptr<RowCursor> MakeAppendedCursor(SqliteConnection* connection,
                                              const std::string& table, const std::string& rowid,
                                              std::vector<Column> columns);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_ROW_CURSOR_H_
