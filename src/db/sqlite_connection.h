// One SQLite connection of an open database: the hardening every connection
// gets, the authorizer that confines record set sources to reading, the time
// bound on statements, and small statement helpers.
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

class SqliteConnection {
 public:
  static constexpr double kStatementSeconds = 10.0;

  // Takes ownership of `db` and applies the hardening: defensive mode, no
  // extension loading, no ATTACH, untrusted schema, the authorizer and the
  // progress handler. `label` is the file's base name for messages.
  SqliteConnection(sqlite3* db, std::string label, bool read_only);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* db() const { return db_; }
  bool closed() const { return db_ == nullptr; }

  // Record sets register while open; Close closes them first, then the
  // connection, so that its locks go at once.
  void Register(ConnectionUser* user) { users_.push_back(user); }
  void Unregister(ConnectionUser* user);
  void Close();
  const std::string& label() const { return label_; }
  bool read_only() const { return read_only_; }

  // Prepares one statement of the gateway's own; throws the engine error.
  Statement Prepare(const std::string& sql, const std::string& subject);
  // Prepares a record set source: exactly one read-only SELECT, checked by
  // the authorizer while it compiles. Throws 3129 for anything else, 3078
  // for a missing table and 3075 for a statement the engine refuses.
  Statement PrepareSource(const std::string& sql);

  // Steps `stmt` within the time bound, of which `budget` seconds are left
  // for this run of the statement (it is reduced by the time spent). Gives
  // true for a row, false when done; throws the engine error otherwise.
  bool Step(sqlite3_stmt* stmt, double* budget, const std::string& subject);
  // Runs a statement of the gateway's own to its end within a fresh bound.
  void Run(sqlite3_stmt* stmt, const std::string& subject);
  // Runs a writing statement, trying again for about a second while another
  // connection holds the lock it needs. Gives the first column of its first
  // row (RETURNING) in `*returned`, and whether there was one.
  bool Write(sqlite3_stmt* stmt, const std::string& subject, int64_t* returned);

  // The time bound of a statement's run, in seconds; tests make it short.
  double statement_seconds() const { return statement_seconds_; }
  void set_statement_seconds(double seconds) { statement_seconds_ = seconds; }

 private:
  static int Authorize(void* self, int action, const char* a, const char* b,
                       const char* db_name, const char* trigger);
  static int Progress(void* self);

  sqlite3* db_;
  std::string label_;
  bool read_only_;
  bool checking_source_ = false;
  double statement_seconds_ = kStatementSeconds;
  double deadline_ = 0;  // monotonic seconds; 0 when no step is running
  std::vector<ConnectionUser*> users_;
};

// Monotonic seconds.
double MonotonicNow();

// `name` quoted as an SQL identifier.
std::string QuoteIdentifier(const std::string& name);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_CONNECTION_H_
