// A linked database and its record sets. Every open reads the state of the
// server database as of its opening, through one read-only transaction for
// its life; a set streams its rows through a scrollable cursor, a batch at
// a time. Names: the server keeps table and column names folded to lower
// case, as unquoted names in a statement find them whatever their case; a
// result's column shows the spelling its statement wrote it in, else the
// one recorded in the table veltro_names (the SQLite schema's), else the
// server's. Writes are refused (3027) for now.
#ifndef VELTRO_DB_POSTGRES_PG_DATABASE_H_
#define VELTRO_DB_POSTGRES_PG_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/postgres/pg_connection.h"

namespace veltro {
namespace db {

class PgDatabase : public Database {
 public:
  explicit PgDatabase(std::shared_ptr<PgConnection> connection);
  ~PgDatabase() override;

  std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type,
                                           int options = 0) override;
  std::unique_ptr<Recordset> OpenRecordset(const std::string& select,
                                           const std::vector<std::string>& parameters) override;
  bool HasTable(const std::string& name) override;
  void Close() override;

 private:
  PgConnection& connection() const;
  // The server's name and oid of the table or view `name` (case ignored).
  bool FindTable(const std::string& name, std::string* stored, std::string* oid);
  std::unique_ptr<Recordset> OpenCursor(const std::string& statement,
                                        const std::vector<std::string>& parameters,
                                        const ScannedSql& scanned);

  std::shared_ptr<PgConnection> connection_;
  int cursors_ = 0;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_DATABASE_H_
