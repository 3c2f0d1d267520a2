/*
 * Sorts SQLite's many result codes into a smaller set of engine errors and throws the one that
 * fits, with a message built from fixed text, the caller's subject or SQLite's own detail.
 */
#include "db/sqlite/sqlite_errors.h"

#include <sqlite3.h>

#include "db/engine_errors.h"

namespace veltro {
namespace db {

void ThrowSqliteError(sqlite3* db, int rc, const std::string& subject) {
  // SQLite's own messages name tables and columns but never paths.
  const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Connections opened with SQLITE_OPEN_EXRESCODE report extended codes, whose low byte is the
  // primary code: SQLITE_CONSTRAINT_UNIQUE, 2067 or 0x813, gives 0x13, which is SQLITE_CONSTRAINT.
  // The cases need no break because each one ends in a throw.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      ThrowEngineError(kErrConstraint,
                       "The record was not saved because it breaks a rule of table '" + subject +
                           "' (" + detail + ").");
    case SQLITE_READONLY: ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
    case SQLITE_INTERRUPT:
      ThrowEngineError(kErrTimeout,
                       "The statement ran longer than its time limit and was stopped.");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      ThrowEngineError(kErrUnrecognizedFormat, "Unrecognized database format '" + subject + "'.");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: ThrowEngineError(kErrCannotOpen, "Couldn't open file '" + subject + "'.");
    case SQLITE_AUTH: ThrowEngineError(kErrNotSelect, NotSelectMessage());
    case SQLITE_TOOBIG:
      ThrowEngineError(kErrFieldTooSmall,
                       "The field is too small to accept the amount "
                       "of data you attempted to add.");
    default: ThrowEngineError(kErrEngine, "Database engine error: " + detail + ".");
  }
}

}  // namespace db
}  // namespace veltro
