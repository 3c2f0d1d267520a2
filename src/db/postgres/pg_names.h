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

#include <string>

namespace veltro {
namespace db {

// The gateway's table of spellings: one column, `name`, its primary key.
inline constexpr char kPgNamesTable[] = "veltro_names";

// True for a name that a statement may write unquoted.
bool IsPlainSqlName(const std::string& name);

// The server's name for the SQLite schema's `name`.
std::string PgServerName(const std::string& name);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_NAMES_H_
