#include "db/sqlite/sqlite_engine.h"

#include "db/engine_errors.h"
#include "db/sqlite/sqlite_workspace.h"
#include "db/sqlite/workgroup_file.h"

namespace veltro {
namespace db {

void SqliteEngine::UseWorkgroupOf(const DatabaseLocation& location) {
  SetSystemDB(location.root + location.name + "/SYSTEM.MDW");
}

std::unique_ptr<Workspace> SqliteEngine::CreateWorkspace(const std::string& name,
                                                         const std::string& user,
                                                         const std::string& password) {
  // Without a workgroup file only the default user signs on.
  const bool accepted = SystemDB().empty() ? IsDefaultUser(user, password)
                                           : WorkgroupAccepts(SystemDB(), user, password);
  if (!accepted) ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
  return std::make_unique<SqliteWorkspace>(name, user);
}

std::string SqliteDatabaseFile(const DatabaseLocation& location) {
  return location.root + location.name + "/" + location.name + ".MDB";
}

}  // namespace db
}  // namespace veltro
