/*
 * Signs on the default user and opens folders of tables as databases. CreateWorkspace checks the
 * user and makes a workspace; its OpenDatabase gets a connection from OpenDbfFolder and wraps it
 * as a Database.
 */
#include "db/dbf/dbf_engine.h"

#include "db/dbf/dbf.h"
#include "db/engine_errors.h"
#include "db/sqlite/sqlite_database.h"
#include "platform/platform.h"

namespace veltro {
namespace db {
namespace {

class DbfWorkspace : public Workspace {
 public:
  explicit DbfWorkspace(std::string user)
      : user_(std::move(user)), budget_(std::make_shared<StatementBudget>()) {}

  std::unique_ptr<Database> OpenDatabase(const DatabaseLocation& location, bool exclusive,
                                         bool read_only) override {
    return OpenDatabase(location.root + location.name, exclusive, read_only);
  }
  // Both flags are ignored, so they cannot change how a folder is opened.
  std::unique_ptr<Database> OpenDatabase(const std::string& name, bool, bool) override {
    if (closed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
    const std::string folder = SlashPath(name);
    return WrapFolderConnection(OpenDbfFolder(folder), folder, budget_);
  }
  const std::string& UserName() const override { return user_; }
  // Only stops further opens; databases already handed out are not touched here.
  void Close() override { closed_ = true; }

 private:
  std::string user_;
  // Passed to each database opened here, so that their statements draw on one common time
  // allowance.
  std::shared_ptr<StatementBudget> budget_;
  bool closed_ = false;
};

}  // namespace

void DbfEngine::UseWorkgroupOf(const DatabaseLocation&) {}

std::unique_ptr<Workspace> DbfEngine::CreateWorkspace(const std::string&, const std::string& user,
                                                      const std::string& password) {
  if (!IsDefaultUser(user, password)) {
    ThrowEngineError(kErrBadAccount, "Not a valid account name or password.");
  }
  return std::make_unique<DbfWorkspace>(user);
}

}  // namespace db
}  // namespace veltro
