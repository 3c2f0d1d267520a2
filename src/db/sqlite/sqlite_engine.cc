#include <strings.h>

#include "db/db.h"
#include "db/engine_errors.h"
#include "db/sqlite_workspace.h"
#include "db/workgroup_file.h"

namespace veltro {
namespace db {

std::unique_ptr<Workspace> DBEngine::CreateWorkspace(const std::string& name,
                                                     const std::string& user,
                                                     const std::string& password) {
  // Without a workgroup file only the default user signs on.
  const bool is_admin = user.size() == 5 && strcasecmp(user.c_str(), "Admin") == 0;
  const bool accepted = system_db_.empty() ? is_admin && password.empty()
                                           : WorkgroupAccepts(system_db_, user, password);
  if (!accepted) ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
  return std::make_unique<SqliteWorkspace>(name, user);
}

}  // namespace db
}  // namespace veltro
