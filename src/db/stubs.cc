// Placeholder so that the tree links until the SQLite engine lands.
// DELETE THIS FILE in the commit that adds the real engine.
#include "db/db.h"

namespace veltro {
namespace db {

std::unique_ptr<Workspace> DBEngine::CreateWorkspace(const std::string&, const std::string&,
                                                     const std::string&) {
  throw GatewayError(kErrEngine, "The database engine is not available yet.");
}

}  // namespace db
}  // namespace veltro
