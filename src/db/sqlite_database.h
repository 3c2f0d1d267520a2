// The Database of the SQLite engine: record sets over one connection, and
// the lock that the open holds for its whole life.
#ifndef VELTRO_DB_SQLITE_DATABASE_H_
#define VELTRO_DB_SQLITE_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/sqlite_connection.h"

namespace veltro {
namespace db {

class SqliteDatabase : public Database {
 public:
  // `lock` is the statement kept stepped to hold a shared lock, or empty.
  SqliteDatabase(std::shared_ptr<SqliteConnection> connection, Statement lock);
  ~SqliteDatabase() override;

  std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type,
                                           int options = 0) override;
  std::unique_ptr<Recordset> OpenRecordset(const std::string& select,
                                           const std::vector<std::string>& parameters) override;
  bool HasTable(const std::string& name) override;
  void Close() override;

  // The time bound on each statement's run; tests shorten it.
  void SetStatementSeconds(double seconds);

 private:
  SqliteConnection& connection() const;
  // The table's name as the schema spells it, and whether it is a view;
  // false when there is no such table.
  bool FindTable(const std::string& name, std::string* stored, bool* is_view);
  std::unique_ptr<Recordset> OpenTable(const std::string& table, bool is_view, int type,
                                       int options);
  std::unique_ptr<Recordset> OpenSelect(Statement stmt);

  std::shared_ptr<SqliteConnection> connection_;
  Statement lock_;
};

// Opens the SQLite database file at `path` (the name found with ASCII case
// ignored), holding an exclusive or a shared lock for as long as it is open.
// Throws 3024 for a missing file, 3045 when the lock cannot be had within
// about a second, 3343 for a file that is no database.
std::unique_ptr<SqliteDatabase> OpenSqliteFile(const std::string& path, bool exclusive,
                                               bool read_only);

// Wraps the connection of a folder of FoxPro tables, read-only, unlocked.
std::unique_ptr<SqliteDatabase> WrapFolderConnection(sqlite3* db, const std::string& folder);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_DATABASE_H_
