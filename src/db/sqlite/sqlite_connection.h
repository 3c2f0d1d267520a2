// One SQLite connection of an open database: the hardening every connection
// gets, the authorizer that confines record set sources to reading, the time
// bound on a request's statements, the database's one write slot, and small
// statement helpers.
#ifndef VELTRO_DB_SQLITE_CONNECTION_H_
#define VELTRO_DB_SQLITE_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veltro {
namespace db {

// Owns a prepared statement.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Something that lives on a connection and must let go of it (its
// statements) when the database closes: a record set.
class ConnectionUser {
 public:
  virtual ~ConnectionUser() = default;
  virtual void Close() = 0;
};

// The time that the statements of one request may still run, together:
// every connection that the request's workspace opens draws on it, so a
// statement and its count share one bound.
class StatementBudget {
 public:
  static constexpr double kStatementSeconds = 10.0;

  explicit StatementBudget(double seconds = kStatementSeconds) : remaining_(seconds) {}
  double remaining() const { return remaining_; }
  void Spend(double seconds) { remaining_ -= seconds; }
  // Tests shorten the bound.
  void Reset(double seconds) { remaining_ = seconds; }

 private:
  double remaining_;
};

class SqliteConnection {
 public:
  // How long an open or a write waits for the write slot (or, in rollback
  // journal mode, for any lock) before it gives up.
  static constexpr int kSlotWaitMilliseconds = kWriteSlotWaitMilliseconds;

  // Takes ownership of `db` and applies the hardening: defensive mode, no
  // extension loading, no ATTACH, untrusted schema, the authorizer and the
  // progress handler. `label` is the file's base name for messages; the
  // connection's statements draw on `budget`.
  SqliteConnection(sqlite3* db, std::string label, bool read_only,
                   std::shared_ptr<StatementBudget> budget);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() const { return db_; }
  bool closed() const { return db_ == nullptr; }

  // Record sets register while open; Close closes them first, then the
  // connection, so that its locks go at once. Close commits the writes made
  // in the write slot, and throws 3218 when they cannot be stored (nothing
  // is then stored); Abandon rolls them back and never throws.
  void Register(ConnectionUser* user) { users_.push_back(user); }
  void Unregister(ConnectionUser* user);
  void Close();
  void Abandon();

  // Takes the database's one write slot for the rest of the open (a write
  // transaction that its writes join), waiting for it as long as the slot
  // wait allows. Throws 3045 when another connection keeps it.
  void TakeWriteSlot();
  // Keeps one read transaction for the open, so that every statement reads
  // the same committed state. A write through the open lets it go first.
  // Gives false when this read-only connection cannot read the file as it
  // stands: a crashed writer's rollback journal must be rolled back first,
  // or the file is in the WAL journal and its folder takes no index file.
  // Throws 3045 when a lock keeps the read out past the wait.
  bool HoldSnapshot();
  const std::string& label() const { return label_; }
  bool read_only() const { return read_only_; }

  // Prepares one statement of the gateway's own; throws the engine error.
  Statement Prepare(const std::string& sql, const std::string& subject);
  // Prepares a record set source: exactly one read-only SELECT, checked by
  // the authorizer while it compiles. Throws 3129 for anything else, 3078
  // for a missing table and 3075 for a statement the engine refuses.
  Statement PrepareSource(const std::string& sql);

  // Steps `stmt` within what is left of the budget, and takes the time
  // spent from it (measured every thousand engine steps and at the end
  // of a run, so a row costs no clock read). Gives true for a row, false when done; throws the
  // engine error otherwise (3146 once the budget is spent).
  bool Step(sqlite3_stmt* stmt, const std::string& subject);
  // Runs a statement of the gateway's own to its end.
  void Run(sqlite3_stmt* stmt, const std::string& subject);
  // Runs a writing statement in the write slot: in the one the open holds,
  // or else (a shared open) in one taken for this write alone, waited for
  // as long as the slot wait allows and committed at once; throws 3218 when
  // it cannot be had. Gives the first column of its first row (RETURNING)
  // in `*returned`, and whether there was one.
  bool Write(sqlite3_stmt* stmt, const std::string& subject, int64_t* returned);

  StatementBudget& budget() const { return *budget_; }

 private:
  static int Authorize(void* self, int action, const char* a, const char* b, const char* db_name,
                       const char* trigger);
  static int Progress(void* self);
  // Takes the time since the last mark from the budget.
  void ChargeTime();
  // Runs BEGIN IMMEDIATE until it gets the slot or the wait is over.
  bool BeginWrite();
  void CloseUsers();

  sqlite3* db_;
  std::string label_;
  bool read_only_;
  bool checking_source_ = false;
  std::shared_ptr<StatementBudget> budget_;
  bool stepping_ = false;
  double mark_ = 0;  // monotonic seconds of the last time taken from the budget
  bool holds_slot_ = false;
  Statement snapshot_;  // a read statement kept stepped
  std::vector<ConnectionUser*> users_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_CONNECTION_H_
