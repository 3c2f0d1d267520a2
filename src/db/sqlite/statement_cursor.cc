#include <sqlite3.h>

#include "db/sqlite/row_cursor.h"

namespace veltro {
namespace db {
namespace {

class StatementCursor : public RowCursor {
 public:
  StatementCursor(SqliteConnection* connection, Statement stmt, std::vector<Column> columns,
                  std::string subject)
      : connection_(connection),
        stmt_(std::move(stmt)),
        columns_(std::move(columns)),
        subject_(std::move(subject)) {}

  void Restart() override {
    sqlite3_reset(stmt_.get());
    done_ = false;
    next_index_ = 0;
  }

  bool Next(std::vector<Value>* row, int64_t* key) override {
    // A finished statement would start over when stepped again.
    if (done_) return false;
    if (!connection_->Step(stmt_.get(), subject_)) {
      done_ = true;
      sqlite3_reset(stmt_.get());
      return false;
    }
    ReadRow(stmt_.get(), 0, columns_, row);
    *key = next_index_++;
    return true;
  }

  bool ReadCurrent(std::vector<Value>* row) override {
    if (done_) return false;
    ReadRow(stmt_.get(), 0, columns_, row);
    return true;
  }

  bool Fetch(int64_t key, std::vector<Value>* row) override {
    if (key < 0) return false;
    Restart();
    int64_t index = 0;
    while (Next(nullptr, &index)) {
      if (index == key) {
        ReadRow(stmt_.get(), 0, columns_, row);
        return true;
      }
    }
    return false;
  }

  // The count comes from the engine's own count of the same SELECT, which
  // neither builds result rows nor (for plain scans) visits them.
  bool SkipToEnd(int64_t* count, int64_t* last_key) override {
    // The count's own statement would not have the set's bound parameters.
    if (sqlite3_bind_parameter_count(stmt_.get()) > 0) count_unavailable_ = true;
    if (!count_.get() && !count_unavailable_) {
      try {
        count_ = connection_->PrepareSource("SELECT count(*) FROM (" +
                                            std::string(sqlite3_sql(stmt_.get())) + "\n)");
      } catch (const GatewayError&) {
        count_unavailable_ = true;  // a text that does not nest: step instead
      }
    }
    if (count_unavailable_) return false;
    sqlite3_reset(count_.get());
    if (!connection_->Step(count_.get(), subject_)) return false;
    const int64_t rows = sqlite3_column_int64(count_.get(), 0);
    sqlite3_reset(count_.get());
    sqlite3_reset(stmt_.get());
    done_ = true;
    next_index_ = rows;
    *count = rows;
    *last_key = rows - 1;
    return true;
  }

  int64_t IndexOf(int64_t key) override { return key; }

 private:
  SqliteConnection* connection_;
  Statement stmt_;
  Statement count_;
  bool count_unavailable_ = false;
  std::vector<Column> columns_;
  std::string subject_;
  bool done_ = false;
  int64_t next_index_ = 0;
};

}  // namespace

std::unique_ptr<RowCursor> MakeStatementCursor(SqliteConnection* connection, Statement stmt,
                                               std::vector<Column> columns, std::string subject) {
  return std::make_unique<StatementCursor>(connection, std::move(stmt), std::move(columns),
                                           std::move(subject));
}

}  // namespace db
}  // namespace veltro
