// Signing a request on with its Basic login, checked by the host against a
// workgroup file before the gateway runs, for servers that check none.
#ifndef VELTRO_HOST_BASIC_SIGN_ON_H_
#define VELTRO_HOST_BASIC_SIGN_ON_H_

#include <string>
#include <string_view>

#include "host/host.h"

namespace veltro {
namespace host {

// The WWW-Authenticate value that asks for a Basic login to `realm`; the
// realm's double quotes, backslashes and control characters are left out.
std::string BasicChallenge(std::string_view realm);

// Makes the login of the request's Authorization header its checked login
// (user, password, "Basic", `realm`) when the workgroup file `workgroup`
// signs that user on with that password. Throws GatewayError 401 otherwise,
// also for a request without one: a login the server may have passed is
// not taken.
void SignOnWithWorkgroup(const std::string& workgroup, const std::string& realm,
                         HttpRequest* request);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_BASIC_SIGN_ON_H_
