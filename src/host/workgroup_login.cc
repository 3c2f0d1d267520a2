/*
 * Checks a login by opening a workspace with it on an engine made for this call alone, and closing
 * it at once; nothing is kept between calls.
 */
#include "host/workgroup_login.h"

#include "base/gateway_error.h"
#include "db/sqlite/sqlite_engine.h"

namespace veltro {
namespace host {

bool CheckWorkgroupLogin(const std::string& workgroup, const std::string& user,
                         const std::string& password) {
  if (workgroup.empty() || user.empty()) return false;
  db::SqliteEngine engine;
  engine.SetSystemDB(workgroup);
  // A GatewayError from signing on or closing counts as a refusal; other exceptions reach the
  // caller.
  try {
    std::unique_ptr<db::Workspace> workspace = engine.CreateWorkspace("WS1", user, password);
    workspace->Close();
    return true;
  } catch (const GatewayError&) {
    return false;
  }
}

}  // namespace host
}  // namespace veltro
