// veltro-cgi: a standard CGI program that runs the veltro beside it. The
// server's settings come from its environment: VELTRO_ALLOWED_ORIGINS (other
// sites whose forms may post here) and VELTRO_TIME_LIMIT (seconds per run).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/cgi_environment.h"
#include "host/host.h"
#include "host/program_paths.h"

extern char** environ;

namespace veltro {
namespace host {
namespace {

Environment ReadEnvironment() {
  Environment env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

std::string ReadBody(size_t length) {
  std::string body(length, '\0');
  size_t done = 0;
  while (done < length) {
    size_t n = fread(body.data() + done, 1, length - done, stdin);
    if (n == 0) throw GatewayError(400, "The request body is shorter than announced");
    done += n;
  }
  return body;
}

GatewayOptions OptionsFrom(const Environment& env) {
  GatewayOptions options;
  options.veltro_binary = VeltroBesideThisProgram();
  auto origins = env.find("VELTRO_ALLOWED_ORIGINS");
  if (origins != env.end()) options.allowed_origins = SplitOriginList(origins->second);
  auto limit = env.find("VELTRO_TIME_LIMIT");
  if (limit != env.end()) {
    int seconds = std::atoi(limit->second.c_str());
    if (seconds > 0) options.time_limit_seconds = seconds;
  }
  return options;
}

int Run() {
  const Environment env = ReadEnvironment();
  if (env.count("REQUEST_METHOD") == 0) {
    std::fprintf(stderr, "veltro-cgi is started by a web server as a CGI program.\n");
    return 2;
  }
  // A server that gives up on the request ends the program with a signal;
  // it is taken as a cancel, so that the gateway run ends and the request's
  // folder, which may hold the login, is removed.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  GatewayOptions options = OptionsFrom(env);
  options.cancel_fd = signalfd(-1, &stop, SFD_CLOEXEC);

  HttpResponse response;
  try {
    HttpRequest request = CgiEnvironmentRequest(env);
    request.body = ReadBody(CgiContentLength(env));
    response = AnswerGatewayRequest(request, options);
  } catch (const GatewayError& e) {
    response = ErrorResponse(e);
  }
  std::string text = CgiResponseText(response);
  fwrite(text.data(), 1, text.size(), stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace host
}  // namespace veltro

int main() { return veltro::host::Run(); }
