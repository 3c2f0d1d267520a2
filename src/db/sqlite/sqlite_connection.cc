#include "db/sqlite/sqlite_connection.h"

#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "db/engine_errors.h"
#include "db/sql_text.h"
#include "db/sqlite/sqlite_errors.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// One value may not outgrow this, nor the whole engine the heap limit: the
// time bound is checked between steps of a statement, so a single call such
// as randomblob(999999999) would otherwise run and allocate unchecked.
constexpr int kMaxValueBytes = 32 << 20;
constexpr sqlite3_int64 kHeapLimitBytes = sqlite3_int64{512} << 20;
constexpr int kProgressOps = 1000;
// A request reads its result once, front to back, and the system's own file
// cache holds the pages: SQLite's default 2 MiB cache only made a large
// result's page take more memory than a small one's.
constexpr char kPageCachePragma[] = "PRAGMA cache_size=-256";

// Functions a source may never call, whatever the build enables.
bool IsForbiddenFunction(const char* name) {
  return name != nullptr &&
         (strcasecmp(name, "load_extension") == 0 || strcasecmp(name, "fts3_tokenizer") == 0);
}

double MonotonicNow() {
  static SystemClock clock;
  return clock.MonotonicSeconds();
}

// True when the statement's first word can begin a SELECT.
bool BeginsLikeSelect(const std::string& sql) {
  const std::string word = FirstSqlWord(sql);
  return strcasecmp(word.c_str(), "SELECT") == 0 || strcasecmp(word.c_str(), "WITH") == 0 ||
         strcasecmp(word.c_str(), "VALUES") == 0;
}

bool IsBlankTail(const char* tail) {
  while (*tail != '\0' && std::isspace(static_cast<unsigned char>(*tail))) ++tail;
  return *tail == '\0';
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqliteConnection::SqliteConnection(sqlite3* db, std::string label, bool read_only,
                                   std::shared_ptr<StatementBudget> budget)
    : db_(db), label_(std::move(label)), read_only_(read_only), budget_(std::move(budget)) {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_enable_load_extension(db_, 0);
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_hard_heap_limit64(kHeapLimitBytes);
  sqlite3_busy_timeout(db_, kSlotWaitMilliseconds);
  if (read_only_) sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, kPageCachePragma, nullptr, nullptr, nullptr);
  sqlite3_set_authorizer(db_, &SqliteConnection::Authorize, this);
  sqlite3_progress_handler(db_, kProgressOps, &SqliteConnection::Progress, this);
}

SqliteConnection::~SqliteConnection() { Abandon(); }

void SqliteConnection::Unregister(ConnectionUser* user) {
  users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}

void SqliteConnection::CloseUsers() {
  const std::vector<ConnectionUser*> users = users_;
  for (ConnectionUser* user : users) user->Close();
  users_.clear();
  snapshot_ = Statement();
}

void SqliteConnection::Close() {
  if (db_ == nullptr) return;
  CloseUsers();
  int rc = SQLITE_OK;
  if (!sqlite3_get_autocommit(db_)) {
    // Under the rollback journal the commit waits for readers, within the wait.
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
  holds_slot_ = false;
  if (rc != SQLITE_OK) ThrowSqliteError(nullptr, rc, label_);
}

void SqliteConnection::Abandon() {
  if (db_ == nullptr) return;
  CloseUsers();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  holds_slot_ = false;
}

bool SqliteConnection::BeginWrite() {
  // The busy handler waits only while the connection holds no read; with
  // one (a statement still stepped) the wait is this loop's.
  const double give_up = MonotonicNow() + kSlotWaitMilliseconds / 1000.0;
  for (;;) {
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
      ThrowSqliteError(db_, rc, label_);
    }
    // A read of an older state than the newest can never write.
    if (rc == SQLITE_BUSY_SNAPSHOT || MonotonicNow() >= give_up) return false;
    usleep(20 * 1000);
  }
}

void SqliteConnection::TakeWriteSlot() {
  if (!BeginWrite()) throw GatewayError(kErrExclusiveUse);
  holds_slot_ = true;
}

bool SqliteConnection::HoldSnapshot() {
  // Compiling already reads the schema, so it waits for a lock too.
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM main.sqlite_schema", -1, &raw, nullptr);
  Statement hold(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(hold.get());
  if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_DIRECTORY) return false;
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    throw GatewayError(kErrExclusiveUse);
  }
  if (rc != SQLITE_ROW) ThrowSqliteError(db_, rc, label_);
  snapshot_ = std::move(hold);
  return true;
}

int SqliteConnection::Authorize(void* self, int action, const char*, const char* b, const char*,
                                const char*) {
  auto* connection = static_cast<SqliteConnection*>(self);
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_FUNCTION && IsForbiddenFunction(b)) return SQLITE_DENY;
  if (!connection->checking_source_) return SQLITE_OK;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    default: return SQLITE_DENY;
  }
}

int SqliteConnection::Progress(void* self) {
  auto* connection = static_cast<SqliteConnection*>(self);
  if (!connection->stepping_) return 0;
  connection->ChargeTime();
  return connection->budget_->remaining() <= 0 ? 1 : 0;
}

void SqliteConnection::ChargeTime() {
  const double now = MonotonicNow();
  budget_->Spend(now - mark_);
  mark_ = now;
}

Statement SqliteConnection::Prepare(const std::string& sql, const std::string& subject) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    ThrowSqliteError(db_, rc, subject);
  }
  return Statement(stmt);
}

Statement SqliteConnection::PrepareSource(const std::string& sql) {
  struct SourceMode {
    explicit SourceMode(bool* flag) : flag_(flag) { *flag_ = true; }
    ~SourceMode() { *flag_ = false; }
    bool* flag_;
  } mode(&checking_source_);

  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
  Statement stmt(raw);
  if (rc != SQLITE_OK) {
    // Other statements may fail to compile before the authorizer sees them.
    if ((rc & 0xff) == SQLITE_AUTH || !BeginsLikeSelect(sql)) {
      ThrowEngineError(kErrNotSelect, NotSelectMessage());
    }
    const std::string message = sqlite3_errmsg(db_);
    const std::string kNoTable = "no such table: ";
    if (message.compare(0, kNoTable.size(), kNoTable) == 0) {
      ThrowEngineError(kErrTableNotFound, TableNotFoundMessage(message.substr(kNoTable.size())));
    }
    ThrowEngineError(kErrSyntax, "The database engine refused the statement: " + message + ".");
  }
  if (!stmt) ThrowEngineError(kErrNotSelect, NotSelectMessage());
  // Anything after the statement, even a harmless one, is a second statement.
  // Compiling it executes nothing.
  while (tail != nullptr && !IsBlankTail(tail)) {
    sqlite3_stmt* next = nullptr;
    const char* next_tail = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, -1, &next, &next_tail);
    Statement extra(next);
    if (rc != SQLITE_OK || extra) ThrowEngineError(kErrNotSelect, NotSelectMessage());
    if (next_tail == tail) break;
    tail = next_tail;
  }
  if (!sqlite3_stmt_readonly(stmt.get()) || sqlite3_stmt_isexplain(stmt.get()) != 0 ||
      sqlite3_column_count(stmt.get()) == 0) {
    ThrowEngineError(kErrNotSelect, NotSelectMessage());
  }
  return stmt;
}

bool SqliteConnection::Step(sqlite3_stmt* stmt, const std::string& subject) {
  // A statement too short to reach the progress handler must stop as well.
  if (budget_->remaining() <= 0) ThrowSqliteError(nullptr, SQLITE_INTERRUPT, subject);
  // The clock is read when a run starts and ends and by the progress
  // handler, never per row: between the rows of one run, the time counts
  // whole (the gateway's handling of its rows with it).
  const bool starts = sqlite3_stmt_busy(stmt) == 0;
  if (starts) mark_ = MonotonicNow();
  stepping_ = true;
  const int rc = sqlite3_step(stmt);
  stepping_ = false;
  if (rc == SQLITE_ROW) return true;
  ChargeTime();
  if (rc == SQLITE_DONE) return false;
  ThrowSqliteError(db_, rc, subject);
}

void SqliteConnection::Run(sqlite3_stmt* stmt, const std::string& subject) {
  while (Step(stmt, subject)) {
  }
}

bool SqliteConnection::Write(sqlite3_stmt* stmt, const std::string& subject, int64_t* returned) {
  bool commit = false;
  if (sqlite3_get_autocommit(db_)) {
    // The open's read would be of an older state than the write needs (and
    // under the rollback journal it would keep the commit waiting forever).
    snapshot_ = Statement();
    if (!BeginWrite()) {
      ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
    }
    // An exclusive open whose transaction an error undid keeps the slot again.
    commit = !holds_slot_;
  }
  try {
    bool has_row = false;
    while (Step(stmt, subject)) {
      if (!has_row) *returned = sqlite3_column_int64(stmt, 0);
      has_row = true;
    }
    sqlite3_reset(stmt);
    if (commit) {
      const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) ThrowSqliteError(db_, rc, subject);
    }
    return has_row;
  } catch (const GatewayError&) {
    sqlite3_reset(stmt);
    if (commit && !sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

}  // namespace db
}  // namespace veltro
