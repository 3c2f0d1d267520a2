// Reading the gateway's output file back as an HTTP response.
#ifndef VELTRO_HOST_GATEWAY_OUTPUT_H_
#define VELTRO_HOST_GATEWAY_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.h"

namespace veltro {
namespace host {

// Output files up to this size are read whole; in a larger one the status
// and header lines must end within this many bytes.
inline constexpr size_t kMaxOutputHeadBytes = 64 * 1024;

// The response an output file holds: header lines up to the first empty
// line, then the body. A leading "HTTP/1.x NNN reason" line gives the
// status; otherwise the lines are CGI headers ("Status:" gives it, a
// "Location:" alone gives 302, else 200). Headers the server itself sends
// (Content-Length, Connection, Transfer-Encoding, Keep-Alive, Date) are left
// to it. Throws GatewayError 502 for an empty output or a header line that
// is not "Name: value".
HttpResponse ParseGatewayOutput(std::string_view output);

// The response in the output file `path`, as ParseGatewayOutput reads it,
// but past kMaxOutputHeadBytes its body stays in the file (`body_file`,
// which keeps the file open). Throws GatewayError 502 as ParseGatewayOutput
// does and for header lines that run past kMaxOutputHeadBytes, 500 when the
// file cannot be read.
HttpResponse ReadGatewayOutput(const std::string& path);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_GATEWAY_OUTPUT_H_
