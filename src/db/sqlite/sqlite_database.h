// The Database of the SQLite engine: record sets over one connection, which
// holds the write slot or one read for the open's whole life.
#ifndef VELTRO_DB_SQLITE_DATABASE_H_
#define VELTRO_DB_SQLITE_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/sqlite/sqlite_connection.h"

namespace veltro {
namespace db {

class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(std::shared_ptr<SqliteConnection> connection);
  // A database that was never closed stores none of the writes it held.
  ~SqliteDatabase() override;

  std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type,
                                           int options = 0) override;
  std::unique_ptr<Recordset> OpenRecordset(const std::string& select,
                                           const std::vector<std::string>& parameters) override;
  bool HasTable(const std::string& name) override;
  // Stores the writes made in the write slot; throws 3218 when they cannot
  // be stored, and then stores none.
  void Close() override;

  // What is left of the time bound of the statements; tests shorten it.
  void SetStatementSeconds(double seconds);

 private:
  SqliteConnection& connection() const;
  // The table's name as the schema spells it, and whether it is a view;
  // false when there is no such table.
  bool FindTable(const std::string& name, std::string* stored, bool* is_view);
  bool MayNameTable(const std::string& name);
  std::unique_ptr<Recordset> OpenTable(const std::string& table, bool is_view, int type,
                                       int options);
  std::unique_ptr<Recordset> OpenSelect(Statement stmt);

  std::shared_ptr<SqliteConnection> connection_;
};

// Opens the SQLite database file at `path` (the name found with ASCII case
// ignored). An exclusive read-write open holds the write slot until it
// closes; any other open reads one committed state for its life. Throws
// 3024 for a missing file, 3045 when the slot (or, under the rollback
// journal, a read) cannot be had within the slot wait, 3343 for a file that
// is no database. Statements draw on `budget` (null: a budget of its own).
std::unique_ptr<SqliteDatabase> OpenSqliteFile(const std::string& path, bool exclusive,
                                               bool read_only,
                                               std::shared_ptr<StatementBudget> budget = nullptr);

// Wraps the connection of a folder of FoxPro tables, read-only, unlocked.
std::unique_ptr<SqliteDatabase> WrapFolderConnection(
    sqlite3* db, const std::string& folder, std::shared_ptr<StatementBudget> budget = nullptr);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_DATABASE_H_
