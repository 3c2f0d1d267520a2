#include <sqlite3.h>
#include <strings.h>

#include <cctype>

#include "db/sqlite/row_cursor.h"

namespace veltro {
namespace db {
namespace {

// A pass over this many rows or more runs the statement again with an
// OFFSET, which the engine passes without building rows, when the run so far
// took at most kCheapRunSteps engine steps (no sort, no long search).
constexpr int64_t kSkipRows = 256;
constexpr int kCheapRunSteps = 10000;

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The statement without its closing ORDER BY, which cannot change how many
// rows it gives unless a LIMIT follows; unchanged when it has none or one
// that matters. Only the outermost level is looked at: a subquery, a window
// or an aggregate's ORDER BY sits inside parentheses.
std::string WithoutFinalOrderBy(const std::string& sql) {
  size_t order = std::string::npos;
  bool limited = false;
  std::string previous;  // the last word at the outermost level, and where it starts
  size_t previous_start = 0;
  int depth = 0;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = sql.find(close, i + 1);
      if (end == std::string::npos) return sql;
      i = end + 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string::npos ? sql.size() : end + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string::npos) return sql;
      i = end + 2;
    } else if (c == '(') {
      ++depth, ++i;
    } else if (c == ')') {
      --depth, ++i;
    } else if (IsWordChar(c)) {
      size_t end = i;
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      std::string word = sql.substr(i, end - i);
      if (depth == 0) {
        if (strcasecmp(word.c_str(), "BY") == 0 && strcasecmp(previous.c_str(), "ORDER") == 0) {
          order = previous_start;
        }
        if (strcasecmp(word.c_str(), "LIMIT") == 0) limited = true;
        previous_start = i;
        previous.swap(word);
      }
      i = end;
    } else {
      ++i;
    }
  }
  if (order == std::string::npos || limited) return sql;
  return sql.substr(0, order);
}

class StatementCursor : public RowCursor {
 public:
  StatementCursor(SqliteConnection* connection, Statement stmt, std::vector<Column> columns,
                  std::string subject)
      : connection_(connection),
        stmt_(std::move(stmt)),
        columns_(std::move(columns)),
        subject_(std::move(subject)) {}

  void Restart() override {
    done_ = false;
    next_index_ = 0;
    // A statement still on its first row gives that row again, so that a
    // count or a look at the first row never runs (or sorts) it twice.
    if (stepped_ == 1 && active_ == stmt_.get()) {
      replay_ = true;
      return;
    }
    sqlite3_reset(active_);
    active_ = stmt_.get();
    sqlite3_reset(active_);
    run_start_steps_ = sqlite3_stmt_status(active_, SQLITE_STMTSTATUS_VM_STEP, 0);
    stepped_ = 0;
    replay_ = false;
  }

  bool Next(std::vector<Value>* row, int64_t* key) override {
    // A finished statement would start over when stepped again.
    if (done_) return false;
    if (replay_) {
      replay_ = false;
    } else {
      if (!connection_->Step(active_, subject_)) {
        done_ = true;
        sqlite3_reset(active_);
        stepped_ = 0;
        return false;
      }
      ++stepped_;
    }
    ReadRow(active_, 0, columns_, row);
    *key = next_index_++;
    return true;
  }

  bool ReadCurrent(std::vector<Value>* row) override {
    if (done_ || next_index_ != stepped_) return false;
    ReadRow(active_, 0, columns_, row);
    return true;
  }

  int64_t Skip(int64_t rows, int64_t* key) override {
    if (done_ || replay_ || rows < kSkipRows || active_ != stmt_.get() ||
        sqlite3_stmt_status(active_, SQLITE_STMTSTATUS_VM_STEP, 0) - run_start_steps_ >
            kCheapRunSteps ||
        sqlite3_bind_parameter_count(active_) > 0) {
      return 0;
    }
    if (!offset_.get() && !offset_unavailable_) PrepareOffset();
    if (offset_unavailable_) return 0;
    const int64_t here = next_index_ - 1;
    const int64_t target = here + rows;
    sqlite3_reset(stmt_.get());
    active_ = offset_.get();
    sqlite3_reset(active_);
    sqlite3_bind_int64(active_, 1, target);
    if (!connection_->Step(active_, subject_)) {
      // Fewer rows than the set counted: back to where it stood.
      std::vector<Value> unused;
      Fetch(here, &unused);
      return 0;
    }
    next_index_ = stepped_ = target + 1;
    *key = target;
    return rows;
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

  // The count comes from the engine's own count of the same SELECT (less
  // its closing ORDER BY), which neither builds result rows nor (for plain
  // scans) visits them. The statement stays where it stood.
  bool SkipToEnd(int64_t* count, int64_t* last_key) override {
    // The count's own statement would not have the set's bound parameters.
    if (sqlite3_bind_parameter_count(stmt_.get()) > 0) count_unavailable_ = true;
    if (!count_.get() && !count_unavailable_) PrepareCount();
    if (count_unavailable_) return false;
    sqlite3_reset(count_.get());
    if (!connection_->Step(count_.get(), subject_)) return false;
    const int64_t rows = sqlite3_column_int64(count_.get(), 0);
    sqlite3_reset(count_.get());
    done_ = true;
    replay_ = false;
    next_index_ = rows;
    *count = rows;
    *last_key = rows - 1;
    return true;
  }

  int64_t IndexOf(int64_t key) override { return key; }

 private:
  void PrepareCount() {
    const std::string sql = sqlite3_sql(stmt_.get());
    const std::string unordered = WithoutFinalOrderBy(sql);
    for (const std::string& source : {unordered, sql}) {
      try {
        count_ = connection_->PrepareSource("SELECT count(*) FROM (" + source + "\n)");
        return;
      } catch (const GatewayError&) {
        if (source == sql) break;
      }
    }
    count_unavailable_ = true;  // a text that does not nest: step instead
  }

  void PrepareOffset() {
    try {
      offset_ = connection_->PrepareSource(
          "SELECT * FROM (" + std::string(sqlite3_sql(stmt_.get())) + "\n) LIMIT -1 OFFSET ?1");
      if (sqlite3_column_count(offset_.get()) == static_cast<int>(columns_.size())) return;
    } catch (const GatewayError&) {
    }
    offset_ = Statement();
    offset_unavailable_ = true;
  }

  SqliteConnection* connection_;
  Statement stmt_;
  Statement count_;
  Statement offset_;  // the statement from a given row on
  bool count_unavailable_ = false;
  bool offset_unavailable_ = false;
  sqlite3_stmt* active_ = stmt_.get();  // the statement the rows come from
  int run_start_steps_ = 0;             // the statement's engine steps when its run began
  std::vector<Column> columns_;
  std::string subject_;
  bool done_ = false;
  bool replay_ = false;     // the next Next gives the row the statement stands on
  int64_t next_index_ = 0;  // the index the next row gets
  int64_t stepped_ = 0;     // rows the statement has stepped in this run
};

}  // namespace

std::unique_ptr<RowCursor> MakeStatementCursor(SqliteConnection* connection, Statement stmt,
                                               std::vector<Column> columns, std::string subject) {
  return std::make_unique<StatementCursor>(connection, std::move(stmt), std::move(columns),
                                           std::move(subject));
}

}  // namespace db
}  // namespace veltro
