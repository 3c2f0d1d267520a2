// The engine of the type "FoxPro 2.6": a database is a folder of .dbf
// tables, read-only, shown through SQLite's virtual tables; no workgroups.
#ifndef VELTRO_DB_DBF_DBF_ENGINE_H_
#define VELTRO_DB_DBF_DBF_ENGINE_H_

#include <memory>
#include <string>

#include "db/db.h"

namespace veltro {
namespace db {

class DbfEngine : public Engine {
 public:
  bool WritesRecords() const override { return false; }
  bool HasWorkgroups() const override { return false; }
  void UseWorkgroupOf(const DatabaseLocation& location) override;
  // Only the default user signs on; its workspaces open folders (the root
  // and the name for a location), read-only whatever the flags say.
  std::unique_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                             const std::string& password) override;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_ENGINE_H_
