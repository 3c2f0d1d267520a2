#include "gateway/gateway.h"

namespace veltro {
namespace {

// For the log: a misspelt or missing PublicAccess line reads as a refused login.
constexpr char kNotPublic[] = "the database's settings file has no PublicAccess=1 line";

// Opens the workspace, or throws `refusal` when the workgroup refuses the user.
std::unique_ptr<db::Workspace> OpenWorkspace(Request& request, const std::string& user,
                                             const std::string& password, int refusal) {
  try {
    return request.engine->CreateWorkspace("WS1", user, password);
  } catch (const GatewayError& e) {
    if (e.number() == db::kErrBadAccount) {
      throw GatewayError(refusal).WithLogDetail(request.database.PublicAccess
                                                    ? "the workgroup refuses the public user Admin"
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
    if (!request.engine->HasWorkgroups()) {
      throw GatewayError(kErrSecurityType).WithLogDetail(kNotPublic);
    }
    request.engine->UseWorkgroupOf(p.Location());
    const std::string uid = request.Field("UID");
    const std::string pwd = request.Field("PWD");
    if (uid != kNotFound && pwd != kNotFound) {
      workspace = OpenWorkspace(request, uid, pwd, kErrUidPwd);
    } else if (!request.Field("CGI_AuthUser").empty()) {
      // Kept quirk: an absent CGI_AuthUser reads "NOT-FOUND", so the web login is tried;
      // forms rely on it.
      const CgiRequest& cgi = request.cgi.request;
      workspace = OpenWorkspace(request, cgi.AuthenticatedUsername, cgi.AuthenticatedPassword,
                                kErrWwwLogin);
    } else {
      throw GatewayError(kErrNoLogin).WithLogDetail(kNotPublic);
    }
  }
  request.workspace = workspace.release();
}

}  // namespace veltro
