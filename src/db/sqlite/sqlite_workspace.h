// The Workspace of the SQLite engine: a signed-on user who opens databases.
#ifndef VELTRO_DB_SQLITE_WORKSPACE_H_
#define VELTRO_DB_SQLITE_WORKSPACE_H_

#include <memory>
#include <string>

#include "db/db.h"
#include "db/sqlite/sqlite_connection.h"

namespace veltro {
namespace db {

class SqliteWorkspace : public Workspace {
 public:
  SqliteWorkspace(std::string name, std::string user)
      : name_(std::move(name)),
        user_(std::move(user)),
        budget_(std::make_shared<StatementBudget>()) {}

  // SQLite files (DatabaseFileOf for a location). The statements of
  // every database it opens share one time bound.
  std::unique_ptr<Database> OpenDatabase(const DatabaseLocation& location, bool exclusive,
                                         bool read_only) override;
  std::unique_ptr<Database> OpenDatabase(const std::string& name, bool exclusive,
                                         bool read_only) override;
  const std::string& UserName() const override { return user_; }
  void Close() override { closed_ = true; }

 private:
  std::string name_;
  std::string user_;
  std::shared_ptr<StatementBudget> budget_;
  bool closed_ = false;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_WORKSPACE_H_
