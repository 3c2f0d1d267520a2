// Reading the gateway's output file back as an HTTP response.
#ifndef VELTRO_HOST_GATEWAY_OUTPUT_H_
#define VELTRO_HOST_GATEWAY_OUTPUT_H_

#include <string_view>

#include "host/host.h"

namespace veltro {
namespace host {

// The response an output file holds: header lines up to the first empty
// line, then the body. A leading "HTTP/1.x NNN reason" line gives the
// status; otherwise the lines are CGI headers ("Status:" gives it, a
// "Location:" alone gives 302, else 200). Connection-level headers
// (Content-Length, Connection, Transfer-Encoding, Keep-Alive) are left to
// the server. Throws GatewayError 502 for an empty output or a header line
// that is not "Name: value".
HttpResponse ParseGatewayOutput(std::string_view output);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_GATEWAY_OUTPUT_H_
