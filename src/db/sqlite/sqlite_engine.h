// The engine of the type "ACCESS": SQLite database files, and users signed
// on against a workgroup file SYSTEM.MDW in the database's folder.
#ifndef VELTRO_DB_SQLITE_SQLITE_ENGINE_H_
#define VELTRO_DB_SQLITE_SQLITE_ENGINE_H_

#include <memory>
#include <string>

#include "db/db.h"

namespace veltro {
namespace db {

class SqliteEngine : public Engine {
 public:
  bool WritesRecords() const override { return true; }
  bool HasWorkgroups() const override { return true; }
  void UseWorkgroupOf(const DatabaseLocation& location) override;
  // A link file that leaves sign-on to its server: the workgroup file
  // SYSTEM.MDW beside it is checked too, when there is one.
  bool UseServerSignOnOf(const DatabaseLocation& location) override;
  // Its workspaces open SQLite files (OpenSqliteFile) and links.
  std::unique_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                             const std::string& password) override;

 private:
  std::string server_link_;  // the URI of the link that leaves sign-on to its server
  std::string server_label_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_SQLITE_ENGINE_H_
