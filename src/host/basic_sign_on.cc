/*
 * Replaces whatever login a request carries with the one from its Authorization header, once a
 * workgroup file has confirmed it, and builds the challenge that asks a client for such a login.
 */
#include "host/basic_sign_on.h"

#include "base/gateway_error.h"
#include "host/basic_auth.h"
#include "host/workgroup_login.h"

namespace veltro {
namespace host {

std::string BasicChallenge(std::string_view realm) {
  std::string quoted;
  for (unsigned char c : realm) {
    // A double quote would end the quoted string around the realm early, and a backslash would
    // escape what follows it.
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') quoted += static_cast<char>(c);
  }
  return "Basic realm=\"" + quoted + "\"";
}

void SignOnWithWorkgroup(const std::string& workgroup, const std::string& realm,
                         HttpRequest* request) {
  // Cleared before the check, so that the throw below leaves no login behind on the request.
  request->auth_user.clear();
  request->auth_password.clear();
  const std::string* authorization = FindHeader(request->headers, "Authorization");
  BasicCredentials login;
  if (authorization == nullptr || !DecodeBasicCredentials(*authorization, &login) ||
      !CheckWorkgroupLogin(workgroup, login.user, login.password)) {
    throw GatewayError(401, "This gateway needs a valid login");
  }
  request->auth_user = login.user;
  request->auth_password = login.password;
  request->auth_method = "Basic";
  request->auth_realm = realm;
}

}  // namespace host
}  // namespace veltro
