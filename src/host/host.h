// The web server's side of the gateway: an HTTP request becomes a data file
// in a private folder, `veltro` runs on it, and its output file becomes the
// HTTP response. Shared by veltro-cgi and veltro-serve; refusals travel as a
// GatewayError whose number is the HTTP status.
#ifndef VELTRO_HOST_HOST_H_
#define VELTRO_HOST_HOST_H_

#include <signal.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gateway_error.h"
#include "host/body_file.h"

namespace veltro {
namespace host {

class WorkerPool;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Largest request body the host accepts (413 beyond).
inline constexpr size_t kMaxBodyBytes = 10 * 1024 * 1024;

// One HTTP request as the web server received it.
struct HttpRequest {
  std::string method;         // "GET", "POST", ...
  std::string protocol;       // "HTTP/1.1"
  std::string script_path;    // the gateway's URL path ("Executable Path")
  std::string path_info;      // the URL path after it ("Logical Path")
  std::string physical_path;  // path_info mapped to a file, where known
  std::string query_string;   // undecoded, without "?"
  HeaderList headers;         // as sent, Authorization included
  std::string body;
  std::string remote_address, remote_host;
  std::string server_name, server_software, server_admin;
  int server_port = -1;
  bool https = false;
  // A login that the server has checked; empty otherwise.
  std::string auth_user, auth_password, auth_method, auth_realm;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers;
  std::string body;
  // When set, the body, in place of `body`: a large page stays in its file.
  std::shared_ptr<const BodyFile> body_file;
};

struct GatewayOptions {
  std::string veltro_binary;  // the gateway program
  std::string temp_root;      // where request folders are made; "" = TMPDIR or /tmp
  int time_limit_seconds = 90;
  std::vector<std::string> allowed_origins;  // besides the site's own
  int cancel_fd = -1;                        // readable when the request is to be abandoned
  WorkerPool* workers = nullptr;             // warm workers; nullptr = one exec per request
  // Declared on a gateway page whose "Content-type: text/html" names no
  // character set; "" declares none.
  std::string page_charset = "utf-8";
};

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts
// later, so that one thread can sigwait for them and stop the server
// cleanly (runs under way finish and remove their folders); ignores SIGPIPE.
// Gives the set to wait for.
sigset_t BlockStopSignals();

// Adds "; charset=" and `charset` to a text/html Content-Type of
// `response` that names no character set; nothing when `charset` is "".
void DeclareCharset(const std::string& charset, HttpResponse* response);

// The value of the first header named `name` (ASCII case ignored), or
// nullptr.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);

// Runs the gateway for `request` and gives its answer. Throws GatewayError
// with a 4xx number for a request refused before the run (cross-site post,
// malformed or oversized form), 500 when the run cannot start, 502 for an
// output that is no response or a warm worker that crashed, 504 when the run passes its time limit,
// 503 when it is abandoned through `options.cancel_fd`. The request's folder is gone when it
// returns or throws; a large body is then read from the output file that the answer holds open.
HttpResponse AnswerGatewayRequest(const HttpRequest& request, const GatewayOptions& options);

// A small plain page for a refusal or failure of the host itself.
HttpResponse ErrorResponse(const GatewayError& error);

// The standard reason phrase of an HTTP status ("Not Found"); "Unknown"
// for one it does not know.
std::string ReasonPhrase(int status);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_HOST_H_
