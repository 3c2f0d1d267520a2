#include "db/sqlite_workspace.h"

#include "db/dbf/dbf.h"
#include "db/engine_errors.h"
#include "db/sqlite_database.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

constexpr char kFoxProConnect[] = "FoxPro 2.6;";

}  // namespace

std::unique_ptr<Database> SqliteWorkspace::OpenDatabase(const std::string& name, bool exclusive,
                                                        bool read_only,
                                                        const std::string& connect) {
  if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  if (connect.compare(0, sizeof kFoxProConnect - 1, kFoxProConnect) == 0) {
    const std::string folder = SlashPath(name);
    return WrapFolderConnection(OpenDbfFolder(folder), folder, budget_);
  }
  return OpenSqliteFile(name, exclusive, read_only, budget_);
}

}  // namespace db
}  // namespace veltro
