/*
 * Carries a request and its answer across the CGI boundary. The environment is first gathered into
 * a map; the request and the body length are then read from that map, and reading the body itself
 * is left to the caller. On the way back the status line, headers and in-memory body go out as one
 * text, and a body file follows in chunks. A login and its password come from different variables
 * and are joined only when both name the same user.
 */
#include "host/cgi_environment.h"

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "host/basic_auth.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

// An absent variable and an empty one read the same here; a caller that must tell them apart asks
// the map, as is done for CONTENT_TYPE.
std::string Get(const Environment& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// HTTP_USER_AGENT -> User-Agent.
std::string HeaderName(std::string_view variable) {
  std::string name;
  bool word_start = true;
  for (char c : variable) {
    if (c == '_') {
      name += '-';
      word_start = true;
    } else {
      name += word_start ? c : AsciiLower(std::string_view(&c, 1))[0];
      word_start = false;
    }
  }
  return name;
}

}  // namespace

Environment ReadEnvironment(char* const* entries) {
  Environment env;
  bool login_disputed = false;
  for (char* const* e = entries; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
    auto [it, added] = env.emplace(name, value);
    if (!added && it->second != value) {
      if (name == "REMOTE_USER") login_disputed = true;
      it->second = value;
    }
  }
  // Removed only after the loop: erased earlier, a third REMOTE_USER entry would be added as if it
  // were the first.
  if (login_disputed) env.erase("REMOTE_USER");
  return env;
}

HttpRequest CgiEnvironmentRequest(const Environment& env) {
  HttpRequest r;
  r.method = Get(env, "REQUEST_METHOD");
  r.protocol = Get(env, "SERVER_PROTOCOL");
  r.script_path = Get(env, "SCRIPT_NAME");
  r.path_info = Get(env, "PATH_INFO");
  r.physical_path = Get(env, "PATH_TRANSLATED");
  r.query_string = Get(env, "QUERY_STRING");
  r.remote_address = Get(env, "REMOTE_ADDR");
  r.remote_host = Get(env, "REMOTE_HOST");
  r.server_name = Get(env, "SERVER_NAME");
  r.server_software = Get(env, "SERVER_SOFTWARE");
  r.server_admin = Get(env, "SERVER_ADMIN");
  std::string port = Get(env, "SERVER_PORT");
  // Five digits at most keep stoi within range; any other value leaves the port as HttpRequest
  // sets it.
  if (!port.empty() && port.size() <= 5 &&
      port.find_first_not_of("0123456789") == std::string::npos) {
    r.server_port = std::stoi(port);
  }
  r.https = EqualsNoCase(Get(env, "HTTPS"), "on") || Get(env, "HTTPS") == "1";

  for (const auto& [name, value] : env) {
    if (name.compare(0, 5, "HTTP_") == 0 && name.size() > 5) {
      r.headers.emplace_back(HeaderName(name.substr(5)), value);
    }
  }
  if (env.count("CONTENT_TYPE")) r.headers.emplace_back("Content-Type", Get(env, "CONTENT_TYPE"));

  r.auth_user = Get(env, "REMOTE_USER");
  if (!r.auth_user.empty()) {
    r.auth_method = Get(env, "AUTH_TYPE");
    BasicCredentials credentials;
    // Found only because the HTTP_ variables were turned into headers above, so this step has to
    // follow that loop.
    const std::string* authorization = FindHeader(r.headers, "Authorization");
    if (authorization != nullptr && DecodeBasicCredentials(*authorization, &credentials) &&
        credentials.user == r.auth_user) {
      r.auth_password = credentials.password;
    }
  }
  return r;
}

size_t CgiContentLength(const Environment& env) {
  std::string text(TrimBlanks(Get(env, "CONTENT_LENGTH")));
  if (text.empty()) return 0;
  if (text.find_first_not_of("0123456789") != std::string::npos) {
    throw GatewayError(400, "The request's length is no number");
  }
  // The digit count is tested first, so that stoul never meets a number too big for it; ten digits
  // are refused even when they begin with zeros.
  if (text.size() > 9 || std::stoul(text) > kMaxBodyBytes) {
    throw GatewayError(413, "The request body is too large");
  }
  return std::stoul(text);
}

std::string CgiResponseText(const HttpResponse& response) {
  std::string text = "Status: " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += response.body;
  return text;
}

bool WriteCgiResponse(const HttpResponse& response, std::FILE* out) {
  const std::string text = CgiResponseText(response);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
  if (response.body_file) {
    std::string chunk(kBodyChunkBytes, '\0');
    for (uint64_t done = 0; done < response.body_file->length();) {
      ssize_t n = response.body_file->Read(done, chunk.data(), chunk.size());
      // The status and headers are already written by now, so a failed read can only be reported,
      // not turned into an error answer.
      if (n <= 0 ||
          std::fwrite(chunk.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
        return false;
      }
      done += static_cast<uint64_t>(n);
    }
  }
  // Buffered bytes may fail to go out only at this point, so the flush counts as a write.
  return std::fflush(out) == 0;
}

}  // namespace host
}  // namespace veltro
