// Opening database files, and the locks that stand for exclusive and shared
// use. An exclusive open keeps SQLite's EXCLUSIVE lock: "locking_mode=
// EXCLUSIVE" keeps every lock it takes, and an empty write transaction takes
// the strongest. A shared open keeps a SHARED lock by holding a read
// statement stepped (and never finished) for its whole life: other shared
// opens can do the same beside it, an exclusive open cannot get its lock,
// and the connection's own writes still commit (SQLite then keeps the read).
// The price: a write through a shared open needs every other process's
// shared open to end first, and fails with 3218 when none ends within the
// wait. Only deletes write through shared opens, and requests are short.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "db/engine_errors.h"
#include "db/sqlite_database.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

[[noreturn]] void ThrowLockError(sqlite3* db, int rc, const std::string& label) {
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
    throw GatewayError(kErrExclusiveUse);
  }
  ThrowSqliteError(db, rc, label);
}

void TakeExclusiveLock(SqliteConnection& connection) {
  sqlite3* db = connection.db();
  int rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowLockError(db, rc, connection.label());
  rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowLockError(db, rc, connection.label());
}

Statement TakeSharedLock(SqliteConnection& connection) {
  // Compiling already reads the schema, so it waits for the lock too.
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(connection.db(), "SELECT count(*) FROM main.sqlite_schema", -1, &raw,
                              nullptr);
  Statement lock(raw);
  if (rc == SQLITE_OK) rc = sqlite3_step(lock.get());
  if (rc != SQLITE_ROW) ThrowLockError(connection.db(), rc, connection.label());
  return lock;
}

}  // namespace

std::unique_ptr<SqliteDatabase> OpenSqliteFile(const std::string& path, bool exclusive,
                                               bool read_only) {
  const std::string resolved = ResolveFileName(SlashPath(path));
  const std::string label = BaseName(resolved);
  struct stat info;
  if (stat(resolved.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      ThrowEngineError(kErrDatabaseNotFound, "Couldn't find file '" + label + "'.");
    }
    ThrowEngineError(kErrCannotOpen, "Couldn't open file '" + label + "'.");
  }
  if (!S_ISREG(info.st_mode))
    ThrowEngineError(kErrCannotOpen, "Couldn't open file '" + label + "'.");

  // A relative name starting "file:" would be read as a URI with options.
  const std::string name = resolved[0] == '/' ? resolved : "./" + resolved;
  sqlite3* db = nullptr;
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    try {
      ThrowSqliteError(db, rc, label);
    } catch (...) {
      sqlite3_close_v2(db);
      throw;
    }
  }
  auto connection = std::make_shared<SqliteConnection>(db, label, read_only);
  Statement lock;
  // A read-only connection cannot take the write lock; it keeps a shared one.
  if (exclusive && !read_only) {
    TakeExclusiveLock(*connection);
  } else {
    lock = TakeSharedLock(*connection);
  }
  return std::make_unique<SqliteDatabase>(std::move(connection), std::move(lock));
}

std::unique_ptr<SqliteDatabase> WrapFolderConnection(sqlite3* db, const std::string& folder) {
  auto connection = std::make_shared<SqliteConnection>(db, BaseName(folder), true);
  return std::make_unique<SqliteDatabase>(std::move(connection), Statement());
}

}  // namespace db
}  // namespace veltro
