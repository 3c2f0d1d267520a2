/*
 * Steps through just the rows a record set has added, holding their rowids in memory and reading
 * each row's values from the table when asked. The set reports its changes through Added and
 * Removed; next_ is the index of the key that Next tries first, so the current row lies just
 * before it.
 */
#include <sqlite3.h>

#include <algorithm>

#include "db/sql_text.h"
#include "db/sqlite/row_cursor.h"

namespace veltro {
namespace db {
namespace {

// Reads each row added through the set by its rowid, in the order added.
class AppendedCursor : public RowCursor {
 public:
  AppendedCursor(SqliteConnection* connection, const std::string& table, const std::string& rowid,
                 std::vector<Column> columns)
      : connection_(connection), table_(table), columns_(std::move(columns)) {
    // The rowid is column 0 of the result, so the table's own columns start at 1, where Read
    // begins.
    fetch_ = connection_->Prepare(
        "SELECT " + rowid + ", * FROM " + QuoteIdentifier(table) + " WHERE " + rowid + " = ?1",
        table);
  }

  void Restart() override { next_ = 0; }

  bool Next(std::vector<Value>* row, int64_t* key) override {
    while (next_ < keys_.size()) {
      *key = keys_[next_++];
      // A key whose row is no longer in the table is passed over but stays in keys_, so IndexOf
      // still counts it.
      if (Read(*key, row)) return true;
    }
    return false;
  }

  bool Fetch(int64_t key, std::vector<Value>* row) override {
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    // A failed fetch leaves next_ where it was.
    if (it == keys_.end() || !Read(key, row)) return false;
    next_ = static_cast<size_t>(it - keys_.begin()) + 1;
    return true;
  }

  int64_t IndexOf(int64_t key) override {
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    return it == keys_.end() ? -1 : it - keys_.begin();
  }

  void Added(int64_t key) override { keys_.push_back(key); }

  void Removed(int64_t key) override {
    const auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) return;
    // Keeps the next row the same: with keys 10, 20, 30 and next_ at 2, removing 10 moves next_ to
    // 1, still at 30.
    if (static_cast<size_t>(it - keys_.begin()) < next_) --next_;
    keys_.erase(it);
  }

 private:
  bool Read(int64_t key, std::vector<Value>* row) {
    // SQLite refuses to bind to a statement in mid-run, which a Step that threw may have left.
    sqlite3_reset(fetch_.get());
    sqlite3_bind_int64(fetch_.get(), 1, key);
    const bool found = connection_->Step(fetch_.get(), table_);
    if (found) ReadRow(fetch_.get(), 1, columns_, row);
    sqlite3_reset(fetch_.get());
    return found;
  }

  SqliteConnection* connection_;
  std::string table_;
  std::vector<Column> columns_;
  Statement fetch_;
  std::vector<int64_t> keys_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowCursor> MakeAppendedCursor(SqliteConnection* connection,
                                              const std::string& table, const std::string& rowid,
                                              std::vector<Column> columns) {
  return std::make_unique<AppendedCursor>(connection, table, rowid, std::move(columns));
}

}  // namespace db
}  // namespace veltro
