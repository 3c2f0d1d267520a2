// Databases on a PostgreSQL server, reached through link files (pg_link.h):
// the engine of the type "PostgreSQL", whose database file must be a link,
// and the workspace through which the "ACCESS" engine opens the links among
// its database files.
#ifndef VELTRO_DB_POSTGRES_POSTGRES_ENGINE_H_
#define VELTRO_DB_POSTGRES_POSTGRES_ENGINE_H_

#include <memory>
#include <string>

#include "db/db.h"
#include "db/postgres/pg_connection.h"

namespace veltro {
namespace db {

class PostgresWorkspace : public Workspace {
 public:
  PostgresWorkspace(std::string name, std::string user)
      : name_(std::move(name)), user_(std::move(user)), budget_(std::make_shared<PgBudget>()) {}

  // The link file of `location` (DatabaseFileOf).
  std::unique_ptr<Database> OpenDatabase(const DatabaseLocation& location, bool exclusive,
                                         bool read_only) override;
  // The link file `name`: 3024 when it is missing, 3343 when it is no link.
  std::unique_ptr<Database> OpenDatabase(const std::string& name, bool exclusive,
                                         bool read_only) override;
  // The server database of the link `uri`; `label` names it in messages.
  std::unique_ptr<Database> OpenLink(const std::string& uri, const std::string& label,
                                     bool exclusive, bool read_only);
  const std::string& UserName() const override { return user_; }
  void Close() override { closed_ = true; }
  // The server login of the link `login->uri`, which its opens use in place
  // of the link's role (the first read-only one through the connection that
  // signed on); other links open as they would.
  void SetServerLogin(PgSignedOn signed_on) {
    login_ = std::move(signed_on.login);
    signed_on_ = std::move(signed_on.connection);
  }
  const std::shared_ptr<PgBudget>& budget() const { return budget_; }

 private:
  std::string name_;
  std::string user_;
  std::shared_ptr<PgBudget> budget_;
  std::shared_ptr<const PgLogin> login_;
  std::shared_ptr<PgConnection> signed_on_;
  bool closed_ = false;
};

class PostgresEngine : public Engine {
 public:
  bool WritesRecords() const override { return true; }
  bool HasWorkgroups() const override { return false; }
  void UseWorkgroupOf(const DatabaseLocation&) override {}
  bool UseServerSignOnOf(const DatabaseLocation& location) override;
  // Only the default user signs on, and the server's role is the link's;
  // after UseServerSignOnOf, the server signs the user on.
  std::unique_ptr<Workspace> CreateWorkspace(const std::string& name, const std::string& user,
                                             const std::string& password) override;

 private:
  std::string server_link_;  // the URI of the link that leaves sign-on to its server
  std::string server_label_;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_POSTGRES_ENGINE_H_
