// The mapping of SQLite's result codes onto the engine errors of db/db.h.
#ifndef VELTRO_DB_SQLITE_SQLITE_ERRORS_H_
#define VELTRO_DB_SQLITE_SQLITE_ERRORS_H_

#include <string>

struct sqlite3;

namespace veltro {
namespace db {

// Throws the engine error for a failed SQLite call on `db` (result `rc`).
// `subject` names the table or file concerned, for the messages that need one.
[[noreturn]] void ThrowSqliteError(sqlite3* db, int rc, const std::string& subject);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_SQLITE_ERRORS_H_
