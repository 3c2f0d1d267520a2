// A linked database and its record sets. Every open reads the state of the
// server database as of its opening, through one read-only transaction for
// its life; a set streams its rows through a scrollable cursor, a batch at
// a time. Names: the server keeps table and column names folded to lower
// case, as unquoted names in a statement find them whatever their case; a
// result's column is headed as SQLite heads it (pg_names.h). An open for
// writing writes through a PgWriter: table-type sets of a table add records
// (the new row as the server made it), and edit and delete them by primary
// key (3027 for a table without one).
#ifndef VELTRO_DB_POSTGRES_PG_DATABASE_H_
#define VELTRO_DB_POSTGRES_PG_DATABASE_H_

#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/postgres/pg_connection.h"
#include "db/postgres/pg_writer.h"

namespace veltro {
namespace db {

// What a table-type set writes to: an empty `table` for a set that only reads.
struct PgTableSource {
  std::string table;              // the server's name of the table
  std::vector<std::string> keys;  // the primary key's columns, in key order
  std::shared_ptr<PgWriter> writer;
  bool append_only = false;
};

class PgDatabase : public Database {
 public:
  // `writer` is null for a read-only open.
  PgDatabase(std::shared_ptr<PgConnection> connection, std::shared_ptr<PgWriter> writer = nullptr);
  ~PgDatabase() override;

  std::unique_ptr<Recordset> OpenRecordset(const std::string& source, int type,
                                           int options = 0) override;
  std::unique_ptr<Recordset> OpenRecordset(const std::string& select,
                                           const std::vector<std::string>& parameters) override;
  bool HasTable(const std::string& name) override;
  void Close() override;

 private:
  PgConnection& connection() const;
  // The server's name and oid of the table or view `name` (case ignored),
  // and whether records can be written to it.
  bool FindTable(const std::string& name, std::string* stored, std::string* oid,
                 bool* writable = nullptr);
  std::unique_ptr<Recordset> OpenCursor(const std::string& statement,
                                        const std::vector<std::string>& parameters,
                                        const ScannedSql& scanned,
                                        const PgTableSource& table = PgTableSource());

  std::shared_ptr<PgConnection> connection_;
  std::shared_ptr<PgWriter> writer_;
  int cursors_ = 0;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_DATABASE_H_
