#include "db/dbf/dbf.h"

#include "db/db.h"

namespace veltro {
namespace db {

sqlite3* OpenDbfFolder(const std::string& folder) {
  (void)folder;
  throw GatewayError(kErrEngine, "FoxPro 2.6 databases are not available yet.");
}

}  // namespace db
}  // namespace veltro
