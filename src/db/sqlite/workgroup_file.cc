/*
 * Checks, sets, removes and lists sign-on users and their password hashes in an SQLite file. Each
 * call opens its own WorkgroupConnection and closes it on return, so no state is shared between
 * calls. A Finalizer is declared after the connection and so destroyed before it, which lets the
 * close take effect at once. WorkgroupAccepts catches the GatewayError that the helpers throw and
 * refuses the user; the other functions let it through.
 */
#include "db/sqlite/workgroup_file.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "base/text.h"
#include "db/db.h"
#include "db/engine_errors.h"
#include "db/password_hash.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// NOCASE makes Bob and bob the same key in lookups, inserts and sorting; it folds ASCII letters
// only.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS users ("
    " name TEXT PRIMARY KEY COLLATE NOCASE NOT NULL,"
    " hash TEXT NOT NULL)";

// One connection to the file; closed when it goes out of scope.
class WorkgroupConnection {
 public:
  WorkgroupConnection(const std::string& path, int flags) : label_(BaseName(path)) {
    const std::string resolved = ResolveFileName(SlashPath(path));
    // Without the ./ SQLite would take a relative name such as :memory: for a database in memory.
    const std::string name = !resolved.empty() && resolved[0] == '/' ? resolved : "./" + resolved;
    if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_EXRESCODE, nullptr) != SQLITE_OK) {
      // The destructor does not run for a constructor that throws.
      const std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still give a handle that has to be closed; the message is copied first
      // because the handle owns it.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw GatewayError(kErrEngine,
                         "Workgroup file '" + label_ + "': cannot open (" + detail + ").");
    }
    sqlite3_busy_timeout(db_, 1000);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  }
  ~WorkgroupConnection() { sqlite3_close_v2(db_); }
  WorkgroupConnection(const WorkgroupConnection&) = delete;
  WorkgroupConnection& operator=(const WorkgroupConnection&) = delete;

  sqlite3* db() const { return db_; }

  [[noreturn]] void Fail(const std::string& what) const {
    throw GatewayError(kErrEngine, "Workgroup file '" + label_ + "': " + what + " (" +
                                       (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") +
                                       ").");
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("cannot change");
  }

  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      Fail("cannot read");
    }
    return stmt;
  }

 private:
  std::string label_;
  sqlite3* db_ = nullptr;
};

struct Finalizer {
  ~Finalizer() { sqlite3_finalize(stmt); }
  sqlite3_stmt* stmt;
};

// SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go before the statement is stepped.
// Parameters count from 1.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool WorkgroupAccepts(const std::string& path, const std::string& user,
                      const std::string& password) {
  std::string hash;
  try {
    // Read-only, so a missing file fails to open instead of being created.
    WorkgroupConnection file(path, SQLITE_OPEN_READONLY);
    Finalizer query{file.Prepare("SELECT hash FROM users WHERE name = ?1")};
    BindText(query.stmt, 1, user);
    if (sqlite3_step(query.stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(query.stmt, 0);
      if (text != nullptr) hash = reinterpret_cast<const char*>(text);
    }
  } catch (const GatewayError&) {
    // A file that cannot be read refuses everyone, as slowly as a wrong password.
  }
  // An unknown user, without a hash, costs one too, or the time taken would
  // tell names apart.
  return PasswordMatches(password, hash);
}

bool SetWorkgroupUser(const std::string& path, const std::string& user,
                      const std::string& password) {
  // Hashed before the transaction begins, so the time it takes is not spent holding the write
  // lock.
  const std::string hash = HashPassword(password);
  const std::string resolved = ResolveFileName(SlashPath(path));
  struct stat info;
  const bool created = stat(resolved.c_str(), &info) != 0;
  struct MaskGuard {
    // Created readable by its owner and group only: it holds the password hashes.
    explicit MaskGuard(bool on) : active(on), old(on ? umask(027) : 0) {}
    ~MaskGuard() {
      if (active) umask(old);
    }
    bool active;
    mode_t old;
  } mask(created);
  // SQLite creates files as 0644, which the mask 027 turns into 0640. The mask belongs to the
  // whole process and is put back when `mask` goes, after the connection has closed.
  WorkgroupConnection file(resolved, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  file.Exec(kSchema);
  // Takes the write lock before the lookup, so no other writer can add or remove the user between
  // it and the insert. A throw before COMMIT closes the connection, which rolls the change back.
  file.Exec("BEGIN IMMEDIATE");
  bool is_new = false;
  {
    Finalizer find{file.Prepare("SELECT 1 FROM users WHERE name = ?1")};
    BindText(find.stmt, 1, user);
    is_new = sqlite3_step(find.stmt) != SQLITE_ROW;
  }
  // For a known name only the hash changes: setting bob where Bob is stored keeps the spelling
  // Bob.
  Finalizer write{
      file.Prepare("INSERT INTO users (name, hash) VALUES (?1, ?2) "
                   "ON CONFLICT (name) DO UPDATE SET hash = excluded.hash")};
  BindText(write.stmt, 1, user);
  BindText(write.stmt, 2, hash);
  if (sqlite3_step(write.stmt) != SQLITE_DONE) file.Fail("cannot change");
  file.Exec("COMMIT");
  return is_new;
}

bool RemoveWorkgroupUser(const std::string& path, const std::string& user) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty one.
  WorkgroupConnection file(path, SQLITE_OPEN_READWRITE);
  Finalizer remove{file.Prepare("DELETE FROM users WHERE name = ?1")};
  BindText(remove.stmt, 1, user);
  if (sqlite3_step(remove.stmt) != SQLITE_DONE) file.Fail("cannot change");
  return sqlite3_changes(file.db()) > 0;
}

std::vector<std::string> ListWorkgroupUsers(const std::string& path) {
  WorkgroupConnection file(path, SQLITE_OPEN_READONLY);
  Finalizer list{file.Prepare("SELECT name FROM users ORDER BY name")};
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(list.stmt)) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0)));
  }
  // The loop also ends on an error, and a list cut short must not pass for the whole one.
  if (rc != SQLITE_DONE) file.Fail("cannot read");
  return names;
}

}  // namespace db
}  // namespace veltro
