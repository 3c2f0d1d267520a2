// The standard CGI side (RFC 3875): the request a CGI program finds in its
// environment, and the response it writes to standard output.
#ifndef VELTRO_HOST_CGI_ENVIRONMENT_H_
#define VELTRO_HOST_CGI_ENVIRONMENT_H_

#include <cstdio>
#include <map>
#include <string>

#include "host/host.h"

namespace veltro {
namespace host {

using Environment = std::map<std::string, std::string>;

// The variables of `entries` ("NAME=value", ending in nullptr): the last of
// a name counts. A server configured to blank an unchecked login (nginx's
// fastcgi_params passes $remote_user; a later empty REMOTE_USER overrides
// it) may hand on both: a login given twice, differently, is none.
Environment ReadEnvironment(char* const* entries);

// The request the CGI variables describe, without its body. The login is
// REMOTE_USER, which the server has checked; its password comes from an
// HTTP_AUTHORIZATION Basic header only when the server passes one for that
// same user.
HttpRequest CgiEnvironmentRequest(const Environment& env);

// The body length CONTENT_LENGTH announces (0 when absent). Throws
// GatewayError 400 for a value that is no number and 413 past kMaxBodyBytes.
size_t CgiContentLength(const Environment& env);

// The response as a CGI program writes it: a Status line, the headers, an
// empty line and the body held in memory.
std::string CgiResponseText(const HttpResponse& response);

// Writes CgiResponseText of `response` to `out`, followed by its body file,
// if any, copied in chunks. Gives false when a write or read fails.
bool WriteCgiResponse(const HttpResponse& response, std::FILE* out);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_CGI_ENVIRONMENT_H_
