// Opening database files, and how opens share them. Readers and writers do
// not wait for each other: a database opened read-write in a folder that can
// take SQLite's journal files is switched to the WAL journal, where a read
// sees the last committed state while a write goes on, and what a writer
// killed mid-write leaves behind is ignored by the next reader. Writers take
// turns in SQLite's one write lock (BEGIN IMMEDIATE), the write slot: an
// exclusive open holds it from open to close, so its writes are stored
// together when it closes; a shared open takes it for each write (only
// deletes write through shared opens). Every other open keeps one read
// transaction for its life, so that a result and its count agree.
// A database left in the rollback journal (its folder takes no files, or the
// switch could not get its lock yet) is shared as SQLite does there: readers
// run beside a writer, whose commit waits for them within the slot wait.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/text.h"
#include "db/engine_errors.h"
#include "db/sqlite/sqlite_database.h"
#include "db/sqlite/sqlite_errors.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// The switch needs the whole file to itself; a busy file is switched later.
constexpr int kSwitchWaitMilliseconds = 1000;

// `name` as a URI that opens the file read-only as one that cannot change.
std::string ImmutableUri(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

sqlite3* OpenConnection(const std::string& name, bool read_only, const std::string& label,
                        bool immutable = false) {
  sqlite3* db = nullptr;
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
  const int rc =
      sqlite3_open_v2(immutable ? ImmutableUri(name).c_str() : name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    try {
      ThrowSqliteError(db, rc, label);
    } catch (...) {
      sqlite3_close_v2(db);
      throw;
    }
  }
  return db;
}

bool FolderTakesFiles(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  return access(folder.c_str(), W_OK) == 0;
}

// Best effort: a file that stays in the rollback journal still works.
void UseWalJournal(sqlite3* db, const std::string& file) {
  if (!FolderTakesFiles(file)) return;
  sqlite3_busy_timeout(db, kSwitchWaitMilliseconds);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, SqliteConnection::kSlotWaitMilliseconds);
}

// A read-write connection rolls a crashed writer's journal back as it first
// reads; it then switches the file to the WAL journal, where no such journal
// stops a reader again.
void RollBackHotJournal(const std::string& name, const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, SqliteConnection::kSlotWaitMilliseconds);
    sqlite3_exec(db, "SELECT count(*) FROM main.sqlite_schema", nullptr, nullptr, nullptr);
    UseWalJournal(db, file);
  }
  sqlite3_close_v2(db);
}

}  // namespace

std::unique_ptr<SqliteDatabase> OpenSqliteFile(const std::string& path, bool exclusive,
                                               bool read_only,
                                               std::shared_ptr<StatementBudget> budget) {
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
  if (!budget) budget = std::make_shared<StatementBudget>();

  // A relative name starting "file:" would be read as a URI with options.
  const std::string name = resolved[0] == '/' ? resolved : "./" + resolved;
  auto connection = std::make_shared<SqliteConnection>(OpenConnection(name, read_only, label),
                                                       label, read_only, budget);
  if (!read_only) UseWalJournal(connection->db(), resolved);
  // A read-only connection cannot take the write slot; it reads instead.
  if (exclusive && !read_only) {
    connection->TakeWriteSlot();
  } else if (!connection->HoldSnapshot()) {
    connection->Abandon();
    // A folder that takes no files holds no log beside the file either, and
    // no writer can change the file there: it is read as it stands.
    const bool immutable = !FolderTakesFiles(resolved);
    if (!immutable) RollBackHotJournal(name, resolved);
    connection = std::make_shared<SqliteConnection>(
        OpenConnection(name, read_only || immutable, label, immutable), label,
        read_only || immutable, budget);
    if (!connection->HoldSnapshot()) ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
  }
  return std::make_unique<SqliteDatabase>(std::move(connection));
}

std::unique_ptr<SqliteDatabase> WrapFolderConnection(sqlite3* db, const std::string& folder,
                                                     std::shared_ptr<StatementBudget> budget) {
  if (!budget) budget = std::make_shared<StatementBudget>();
  auto connection =
      std::make_shared<SqliteConnection>(db, BaseName(folder), true, std::move(budget));
  return std::make_unique<SqliteDatabase>(std::move(connection));
}

}  // namespace db
}  // namespace veltro
