/*
 * Reads one SQLite table in rowid order through prepared statements for a forward scan, a lookup
 * by key, a count of the rows before a key, and the total with the highest key. The place is kept
 * as the last rowid returned, so the scan can be reset at need and taken up again after that row.
 * Next, Fetch and SkipToEnd move the place; IndexOf and BeforeWrite leave it alone. The connection
 * is borrowed, not owned.
 */
#include <sqlite3.h>

#include <climits>

#include "db/sql_text.h"
#include "db/sqlite/row_cursor.h"

namespace veltro {
namespace db {
namespace {

// Walks by rowid ("rowid > last") rather than holding one scan open, so
// that rows the set itself changes or deletes never upset the walk.
class TableCursor : public RowCursor {
 public:
  TableCursor(SqliteConnection* connection, const std::string& table, const std::string& rowid,
              std::vector<Column> columns)
      : connection_(connection), table_(table), columns_(std::move(columns)) {
    // Column 0 is the rowid and the table's own columns start at 1, hence the 1 passed to ReadRow.
    const std::string head = "SELECT " + rowid + ", * FROM " + QuoteIdentifier(table);
    scan_ = connection_->Prepare(head + " WHERE " + rowid + " >= ?1 ORDER BY " + rowid, table);
    fetch_ = connection_->Prepare(head + " WHERE " + rowid + " = ?1", table);
    index_ = connection_->Prepare(
        "SELECT count(*) FROM " + QuoteIdentifier(table) + " WHERE " + rowid + " < ?1", table);
    end_ = connection_->Prepare(
        "SELECT count(*), max(" + rowid + ") FROM " + QuoteIdentifier(table), table);
  }

  // The table's own count and its highest rowid, without visiting rows.
  bool SkipToEnd(int64_t* count, int64_t* last_key) override {
    sqlite3_reset(scan_.get());
    scanning_ = false;
    sqlite3_reset(end_.get());
    connection_->Step(end_.get(), table_);
    *count = sqlite3_column_int64(end_.get(), 0);
    *last_key = sqlite3_column_int64(end_.get(), 1);
    sqlite3_reset(end_.get());
    // An empty table gives 0 for both, as max() is then NULL, and the place stays where it was.
    if (*count > 0) {
      last_ = *last_key;
      has_last_ = true;
    }
    return true;
  }

  void Restart() override {
    sqlite3_reset(scan_.get());
    scanning_ = false;
    has_last_ = false;
  }

  bool Next(std::vector<Value>* row, int64_t* key) override {
    if (!scanning_) {
      // No rowid follows INT64_MAX, and adding 1 to it would overflow.
      if (has_last_ && last_ == INT64_MAX) return false;
      sqlite3_reset(scan_.get());
      // After row 7 the scan starts at 8, whether or not row 7 still exists. With no last row,
      // INT64_MIN takes in negative rowids too.
      sqlite3_bind_int64(scan_.get(), 1, has_last_ ? last_ + 1 : INT64_MIN);
      scanning_ = true;
    }
    if (!connection_->Step(scan_.get(), table_)) {
      // Released, so that the set holds no read beyond its open's own lock;
      // the next call looks again after the last row.
      sqlite3_reset(scan_.get());
      scanning_ = false;
      return false;
    }
    *key = sqlite3_column_int64(scan_.get(), 0);
    ReadRow(scan_.get(), 1, columns_, row);
    last_ = *key;
    has_last_ = true;
    return true;
  }

  // Reads again the row the scan stands on, so after Fetch, SkipToEnd or BeforeWrite it gives
  // false until Next finds a row.
  bool ReadCurrent(std::vector<Value>* row) override {
    if (!scanning_) return false;
    ReadRow(scan_.get(), 1, columns_, row);
    return true;
  }

  bool Fetch(int64_t key, std::vector<Value>* row) override {
    sqlite3_reset(fetch_.get());
    sqlite3_bind_int64(fetch_.get(), 1, key);
    const bool found = connection_->Step(fetch_.get(), table_);
    if (found) ReadRow(fetch_.get(), 1, columns_, row);
    sqlite3_reset(fetch_.get());
    // A miss leaves both the place and a running scan as they were.
    if (!found) return false;
    sqlite3_reset(scan_.get());
    scanning_ = false;
    last_ = key;
    has_last_ = true;
    return true;
  }

  // Zero-based position: with rowids 3, 7 and 9, key 7 gives 1. The key need not exist: 8 gives 2.
  int64_t IndexOf(int64_t key) override {
    sqlite3_reset(index_.get());
    sqlite3_bind_int64(index_.get(), 1, key);
    connection_->Step(index_.get(), table_);
    const int64_t index = sqlite3_column_int64(index_.get(), 0);
    sqlite3_reset(index_.get());
    return index;
  }

  // Ends the open read but keeps last_, so that Next starts a new scan after that row.
  void BeforeWrite() override {
    sqlite3_reset(scan_.get());
    scanning_ = false;
  }

 private:
  SqliteConnection* connection_;
  std::string table_;
  std::vector<Column> columns_;
  Statement scan_;
  Statement fetch_;
  Statement index_;
  Statement end_;
  bool scanning_ = false;
  bool has_last_ = false;
  int64_t last_ = 0;
};

}  // namespace

std::unique_ptr<RowCursor> MakeTableCursor(SqliteConnection* connection, const std::string& table,
                                           const std::string& rowid, std::vector<Column> columns) {
  return std::make_unique<TableCursor>(connection, table, rowid, std::move(columns));
}

}  // namespace db
}  // namespace veltro
