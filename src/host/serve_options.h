// The command line of veltro-serve.
#ifndef VELTRO_HOST_SERVE_OPTIONS_H_
#define VELTRO_HOST_SERVE_OPTIONS_H_

#include <string>
#include <vector>

#include "host/worker_count.h"

namespace veltro {
namespace host {

struct ServeOptions {
  std::string site;  // folder of pages; "" serves none
  std::string listen = "127.0.0.1";
  int port = 8080;           // 0: any free port
  std::string veltro;        // "" = the veltro beside veltro-serve
  std::string gateway_path;  // "" = VELTRONAME of the veltro.ini beside veltro
  std::string workgroup;     // "" = no logins
  std::string realm = "Veltro";
  std::string server_admin;
  std::vector<std::string> allowed_origins;
  std::string charset = "utf-8";  // declared on gateway pages that name none; "" none
  // Host names the server answers to besides 127.0.0.1, localhost, [::1]
  // and the listening address.
  std::vector<std::string> host_names;
  int time_limit_seconds = 90;
  int max_runs = DefaultWorkerCount();  // also the number of warm workers
  int worker_requests = 1000;
  bool exec_per_request = false;
};

// True when `host`, a Host header's value with or without its port, names
// this server: one of the loopback names, the listening address or a name in
// `options.host_names` (ASCII case ignored). Any other name (a DNS rebinding
// page among them) is refused.
bool IsServedHostName(const ServeOptions& options, const std::string& host);

// The usage text.
extern const char kServeUsage[];

// Reads `args` (without the program name) into `options`. Gives false and
// a message in `error` for an unknown option, a missing value or a number
// out of range.
bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* options,
                       std::string* error);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_SERVE_OPTIONS_H_
