#include "gateway/gateway.h"

namespace veltro {
namespace {

// For the log: a misspelt or missing PublicAccess line reads as a refused login.
constexpr char kNotPublic[] = "the database's settings file has no PublicAccess=1 line";

// Opens the workspace, or throws `refusal` when the workgroup (or the server
// that signs users on, when `at_server`) refuses the user.
std::unique_ptr<db::Workspace> OpenWorkspace(Request& request, const std::string& user,
                                             const std::string& password, int refusal,
                                             bool at_server = false) {
  try {
    return request.engine->CreateWorkspace("WS1", user, password);
  } catch (const GatewayError& e) {
    if (e.number() == db::kErrBadAccount) {
      // The engine's text names the cause (never the password).
      throw GatewayError(refusal).WithLogDetail(
          at_server                       ? "the database's server refuses the login: " + e.text()
          : request.database.PublicAccess ? "the workgroup refuses the public user Admin"
                                          : kNotPublic);
    }
    throw;
  }
}

}  // namespace

void SignOn(Request& request) {
  const RequestParameters& p = request.params;
  std::unique_ptr<db::Workspace> workspace;
  if (request.database.PublicAccess) {
    workspace = OpenWorkspace(request, "Admin", "", kErrUidPwd);
  } else {
    const bool at_server = request.engine->UseServerSignOnOf(p.Location());
    if (!at_server) {
      if (!request.engine->HasWorkgroups()) {
        throw GatewayError(kErrSecurityType).WithLogDetail(kNotPublic);
      }
      request.engine->UseWorkgroupOf(p.Location());
    }
    const std::string uid = request.Field("UID");
    const std::string pwd = request.Field("PWD");
    if (uid != kNotFound && pwd != kNotFound) {
      workspace = OpenWorkspace(request, uid, pwd, kErrUidPwd, at_server);
    } else if (!request.Field("CGI_AuthUser").empty()) {
      // Kept quirk: an absent CGI_AuthUser reads "NOT-FOUND", so the web login is tried;
      // forms rely on it.
      const CgiRequest& cgi = request.cgi.request;
      workspace = OpenWorkspace(request, cgi.AuthenticatedUsername, cgi.AuthenticatedPassword,
                                kErrWwwLogin, at_server);
    } else {
      throw GatewayError(kErrNoLogin).WithLogDetail(kNotPublic);
    }
  }
  request.workspace = workspace.release();
}

}  // namespace veltro
