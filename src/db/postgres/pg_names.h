// How a database moved from an SQLite file names its tables and columns on
// the server. SQLite finds names with their case ignored and keeps the case
// the schema wrote; the server folds unquoted names to lower case. So a plain
// name (letters, digits, "_", "$", not starting with a digit or "$") is made in
// lower case, where every unquoted spelling of it in a form's SQL finds it,
// and its SQLite spelling is kept in the gateway's table veltro_names, from
// which result columns take their headings. Any other name (with blanks,
// say), which a statement must quote on either engine, keeps its spelling.
#ifndef VELTRO_DB_POSTGRES_PG_NAMES_H_
#define VELTRO_DB_POSTGRES_PG_NAMES_H_

#include <set>
#include <string>

#include "db/postgres/pg_connection.h"

namespace veltro {
namespace db {

// The gateway's table of spellings: one column, `name`, its primary key.
inline constexpr char kPgNamesTable[] = "veltro_names";

// The gateway's table of the declared types a moved database's columns had
// in the SQLite schema, which fields report as theirs: by the server's
// table and column names, with the server type the column was made with (a
// column changed on the server since reports the server's type).
inline constexpr char kPgDeclaredTypesTable[] = "veltro_declared_types";
inline constexpr char kPgDeclaredTypesCreate[] =
    "CREATE TABLE IF NOT EXISTS veltro_declared_types (table_name text, column_name text, "
    "declared text NOT NULL, server_type text NOT NULL, PRIMARY KEY (table_name, column_name))";

// True for a name that a statement may write unquoted.
bool IsPlainSqlName(const std::string& name);

// The server's name for the SQLite schema's `name`.
std::string PgServerName(const std::string& name);

// The headings of a statement's result columns, as SQLite gives them: an
// alias (AS name) as the statement wrote it; a table's column as the schema
// wrote it (the recorded spelling); else as the statement wrote the name,
// else as the server gives it.
class PgResultNaming {
 public:
  explicit PgResultNaming(const ScannedSql& scanned);
  // The heading of the column the server calls `server_name`, whose recorded
  // spelling is `recorded` ("" for none).
  std::string Name(const std::string& server_name, const std::string& recorded) const;

 private:
  const ScannedSql& scanned_;
  std::set<std::string> aliases_;  // folded
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_NAMES_H_
