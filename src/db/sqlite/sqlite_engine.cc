/*
 * Decides who may sign on and hands out workspaces that open each database by what its file
 * contains. UseWorkgroupOf or UseServerSignOnOf first sets the state that CreateWorkspace reads: a
 * non-empty server link means the server checks the account, otherwise the workgroup file or the
 * default user rule does. The resulting workspace passes each open to its SQLite or its PostgreSQL
 * half.
 */
#include "db/sqlite/sqlite_engine.h"

#include <sys/stat.h>

#include "base/text.h"
#include "db/engine_errors.h"
#include "db/postgres/pg_link.h"
#include "db/postgres/pg_sign_on.h"
#include "db/postgres/postgres_engine.h"
#include "db/sqlite/sqlite_workspace.h"
#include "db/sqlite/workgroup_file.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

// Opens each database file by its content: an SQLite file, or a link to a
// server database.
class FileOrLinkWorkspace : public Workspace {
 public:
  FileOrLinkWorkspace(const std::string& name, const std::string& user)
      : files_(name, user), links_(name, user) {}

  std::unique_ptr<Database> OpenDatabase(const DatabaseLocation& location, bool exclusive,
                                         bool read_only) override {
    return OpenDatabase(DatabaseFileOf(location), exclusive, read_only);
  }
  std::unique_ptr<Database> OpenDatabase(const std::string& name, bool exclusive,
                                         bool read_only) override {
    // Checked before the file is looked at, so a closed workspace gives this error whatever the
    // name.
    if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
    std::string uri;
    switch (DatabaseFileKindOf(name, &uri)) {
      case DatabaseFileKind::kSqlite: return files_.OpenDatabase(name, exclusive, read_only);
      case DatabaseFileKind::kLink:
        return links_.OpenLink(uri, BaseName(ResolveFileName(SlashPath(name))), exclusive,
                               read_only);
      case DatabaseFileKind::kUnknown: break;
    }
    ThrowEngineError(kErrUnrecognizedFormat, "Unrecognized database format '" +
                                                 BaseName(ResolveFileName(SlashPath(name))) + "'.");
  }
  const std::string& UserName() const override { return files_.UserName(); }
  void SetServerLogin(PgSignedOn signed_on) { links_.SetServerLogin(std::move(signed_on)); }
  const std::shared_ptr<PgBudget>& link_budget() const { return links_.budget(); }
  void Close() override {
    closed_ = true;
    files_.Close();
    links_.Close();
  }

 private:
  SqliteWorkspace files_;
  PostgresWorkspace links_;
  bool closed_ = false;
};

}  // namespace

void SqliteEngine::UseWorkgroupOf(const DatabaseLocation& location) {
  // No separator is put between root and name, so root must bring its own: "/data/" and "shop"
  // give "/data/shop/SYSTEM.MDW".
  SetSystemDB(location.root + location.name + "/SYSTEM.MDW");
}

bool SqliteEngine::UseServerSignOnOf(const DatabaseLocation& location) {
  const std::string file = DatabaseFileOf(location);
  // On false the label and the workgroup setting stay as they were.
  if (!LeavesSignOnToServer(file, &server_link_)) return false;
  server_label_ = BaseName(ResolveFileName(SlashPath(file)));
  const std::string workgroup = location.root + location.name + "/SYSTEM.MDW";
  struct stat info;
  // A workgroup file that does not exist is set as empty, which makes CreateWorkspace skip the
  // local check and leave the decision to the server alone.
  SetSystemDB(stat(ResolveFileName(workgroup).c_str(), &info) == 0 ? workgroup : std::string());
  return true;
}

std::unique_ptr<Workspace> SqliteEngine::CreateWorkspace(const std::string& name,
                                                         const std::string& user,
                                                         const std::string& password) {
  if (!server_link_.empty()) {
    // With a workgroup file present the account must pass both checks, and one refused here is
    // never tried at the server.
    if (!SystemDB().empty() && !WorkgroupAccepts(SystemDB(), user, password)) {
      ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
    }
    // The workspace is made before the sign-on because the sign-on takes its link budget; if
    // signing on throws, the workspace is destroyed with it.
    auto workspace = std::make_unique<FileOrLinkWorkspace>(name, user);
    workspace->SetServerLogin(
        SignOnAtServer(server_link_, server_label_, user, password, workspace->link_budget()));
    return workspace;
  }
  // Without a workgroup file only the default user signs on.
  const bool accepted = SystemDB().empty() ? IsDefaultUser(user, password)
                                           : WorkgroupAccepts(SystemDB(), user, password);
  if (!accepted) ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
  return std::make_unique<FileOrLinkWorkspace>(name, user);
}

}  // namespace db
}  // namespace veltro
