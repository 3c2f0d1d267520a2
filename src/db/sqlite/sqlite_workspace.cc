/*
 * Opens databases for a signed-on user. A location is first turned into a file name, then takes
 * the same way as a plain name.
 */
#include "db/sqlite/sqlite_workspace.h"

#include "db/engine_errors.h"
#include "db/sqlite/sqlite_database.h"
#include "db/sqlite/sqlite_engine.h"

namespace veltro {
namespace db {

std::unique_ptr<Database> SqliteWorkspace::OpenDatabase(const DatabaseLocation& location,
                                                        bool exclusive, bool read_only) {
  return OpenDatabase(DatabaseFileOf(location), exclusive, read_only);
}

std::unique_ptr<Database> SqliteWorkspace::OpenDatabase(const std::string& name, bool exclusive,
                                                        bool read_only) {
  // Close just sets this flag: it stops new opens and does not touch databases opened before.
  if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  return OpenSqliteFile(name, exclusive, read_only, budget_);
}

}  // namespace db
}  // namespace veltro
