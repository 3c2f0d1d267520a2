#include "db/engine_errors.h"

#include <sqlite3.h>

namespace veltro {
namespace db {

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void ThrowEngineError(int number, const std::string& message) {
  throw GatewayError(number, message);
}

std::string NoCurrentRecordMessage() { return "No current record."; }

std::string NotUpdatableMessage() {
  return "Cannot update. Database or object is read-only.";
}

std::string TableNotFoundMessage(const std::string& table) {
  return "The database engine cannot find the input table or query '" + table +
         "'. Make sure it exists and that its name is spelled correctly.";
}

std::string NotSelectMessage() { return "Invalid SQL statement; expected 'SELECT'."; }

void ThrowSqliteError(sqlite3* db, int rc, const std::string& subject) {
  // SQLite's own messages name tables and columns but never paths.
  const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      ThrowEngineError(kErrConstraint,
                       "The record was not saved because it breaks a rule of table '" +
                           subject + "' (" + detail + ").");
    case SQLITE_READONLY:
      ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
    case SQLITE_INTERRUPT:
      ThrowEngineError(kErrTimeout,
                       "The statement ran longer than its time limit and was stopped.");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      ThrowEngineError(kErrUnrecognizedFormat,
                       "Unrecognized database format '" + subject + "'.");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      ThrowEngineError(kErrCannotOpen, "Couldn't open file '" + subject + "'.");
    case SQLITE_AUTH:
      ThrowEngineError(kErrNotSelect, NotSelectMessage());
    case SQLITE_TOOBIG:
      ThrowEngineError(kErrFieldTooSmall, "The field is too small to accept the amount "
                                          "of data you attempted to add.");
    default:
      ThrowEngineError(kErrEngine, "Database engine error: " + detail + ".");
  }
}

}  // namespace db
}  // namespace veltro
