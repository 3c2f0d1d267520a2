/*
 * Reads the command line of veltro-serve into a ServeOptions, and checks a request's host name
 * against those options. ParseServeOptions walks the arguments once, storing each value as it goes
 * and stopping at the first bad one with a message in `error`. IsServedHostName later compares
 * names without their ports, using the listening address and the extra names stored by that walk.
 */
#include "host/serve_options.h"

#include <cstdlib>

#include "base/ascii_case.h"

namespace veltro {
namespace host {

const char kServeUsage[] =
    "usage: veltro-serve [options]\n"
    "  --site DIR           folder of pages to serve\n"
    "  --port N             port to listen on (default 8080; 0 picks a free one)\n"
    "  --listen ADDRESS     address to listen on (default 127.0.0.1)\n"
    "  --veltro PATH        the gateway program (default: the veltro beside this one)\n"
    "  --gateway-path PATH  URL path of the gateway (default: VELTRONAME of veltro.ini)\n"
    "  --workgroup FILE     require Basic logins checked against this workgroup file\n"
    "  --realm TEXT         realm of those logins (default Veltro)\n"
    "  --server-admin MAIL  the administrator's address shown on error pages\n"
    "  --allow-origin URL   another site whose forms may change records or send mail\n"
    "                       through the gateway (repeatable)\n"
    "  --charset NAME       character set declared on gateway pages that name none\n"
    "                       (default utf-8; \"\" for none)\n"
    "  --host-name NAME     a host name this server answers to besides 127.0.0.1,\n"
    "                       localhost, [::1] and the listening address (repeatable)\n"
    "  --time-limit SECS    time limit of one gateway run (default 90)\n"
    "  --max-runs N         gateway runs at once, and warm workers (default one per\n"
    "                       core this may run on, at least 2 and at most 16)\n"
    "  --worker-requests N  requests a warm worker serves before it is replaced\n"
    "                       (default 1000)\n"
    "  --exec-per-request   start veltro once per request instead of warm workers\n";

namespace {

// Takes plain digits only, so a sign or a blank is refused. The limit of nine digits keeps atoi
// within an int and still admits 100000000, the largest bound used below. `out` is untouched on
// failure.
bool ParseNumber(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  int value = std::atoi(text.c_str());
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// The name part of a Host value: "[::1]" of "[::1]:8080", "a" of "a:80".
std::string_view HostNamePart(std::string_view host) {
  // An IPv6 address has colons of its own, so the cut comes after the bracket and not at the first
  // colon. Without a closing bracket the text is given back whole and matches no loopback name.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  size_t colon = host.find(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

}  // namespace

bool IsServedHostName(const ServeOptions& options, const std::string& host) {
  std::string_view name = HostNamePart(host);
  // A missing host, or one that is only a port such as ":8080", is refused.
  if (name.empty()) return false;
  for (const char* loopback : {"127.0.0.1", "localhost", "[::1]"}) {
    if (EqualsNoCase(name, loopback)) return true;
  }
  const std::string& listen = options.listen;
  // The two wildcard addresses mean every interface and name no host, so they add nothing to the
  // accepted names. The bracketed form is for IPv6: listening on "fe80::1" accepts the Host
  // "[fe80::1]:8080".
  if (listen != "0.0.0.0" && listen != "::" &&
      (EqualsNoCase(name, listen) || EqualsNoCase(name, "[" + listen + "]"))) {
    return true;
  }
  for (const std::string& other : options.host_names) {
    // A port in a configured name is dropped as well, so "a.example:80" accepts "a.example" on any
    // port.
    if (EqualsNoCase(name, HostNamePart(other))) return true;
  }
  return false;
}

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* options,
                       std::string* error) {
  // An option given twice keeps its last value, except --allow-origin and --host-name, which
  // collect. On false, the options before the bad one are already stored, so the caller must not
  // go on with them.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    size_t eq = name.find('=');
    // Both "--port=8080" and "--port 8080" are taken. The cut is at the first "=", so a value may
    // hold more of them.
    bool inline_value = name.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < args.size()) {
      // Only a look ahead: the next argument is used up when take() steps `i`. That way
      // --exec-per-request, which never calls it, leaves the following option in place.
      value = args[i + 1];
    }
    auto take = [&]() -> bool {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          *error = "option " + name + " needs a value";
          return false;
        }
        ++i;
      }
      return true;
    };
    // Both bounds are included, and the message names them.
    auto number = [&](int low, int high, int* out) -> bool {
      if (!take()) return false;
      if (!ParseNumber(value, low, high, out)) {
        *error = "option " + name + " needs a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
      }
      return true;
    };
    // In the text options the comma expression stores the value and then yields true, so `ok` is
    // false only when take() found no value.
    bool ok;
    if (name == "--site")
      ok = take() && (options->site = value, true);
    else if (name == "--listen")
      ok = take() && (options->listen = value, true);
    else if (name == "--veltro")
      ok = take() && (options->veltro = value, true);
    else if (name == "--gateway-path")
      ok = take() && (options->gateway_path = value, true);
    else if (name == "--workgroup")
      ok = take() && (options->workgroup = value, true);
    else if (name == "--realm")
      ok = take() && (options->realm = value, true);
    else if (name == "--server-admin")
      ok = take() && (options->server_admin = value, true);
    else if (name == "--allow-origin")
      ok = take() && (options->allowed_origins.push_back(value), true);
    else if (name == "--charset")
      ok = take() && (options->charset = value, true);
    else if (name == "--host-name")
      ok = take() && (options->host_names.push_back(value), true);
    else if (name == "--port")
      ok = number(0, 65535, &options->port);
    else if (name == "--time-limit")
      ok = number(1, 86400, &options->time_limit_seconds);
    else if (name == "--max-runs")
      ok = number(1, 1000, &options->max_runs);
    else if (name == "--worker-requests")
      ok = number(1, 100000000, &options->worker_requests);
    else if (name == "--exec-per-request")
      ok = !inline_value && (options->exec_per_request = true);
    else {
      *error = "unknown option " + name;
      ok = false;
    }
    if (!ok) return false;
  }
  // Checked after the loop, once the last --gateway-path has won. An empty path passes.
  if (!options->gateway_path.empty() && options->gateway_path[0] != '/') {
    *error = "the gateway path must begin with /";
    return false;
  }
  return true;
}

}  // namespace host
}  // namespace veltro
