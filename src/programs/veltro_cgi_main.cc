// veltro-cgi: a standard CGI program that runs the veltro beside it. The
// server's settings come from its environment: VELTRO_ALLOWED_ORIGINS (other
// sites whose forms may post here), VELTRO_TIME_LIMIT (seconds per run), and
// VELTRO_WORKGROUP with VELTRO_REALM (check Basic logins against that
// workgroup file here, for servers that check none).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/basic_sign_on.h"
#include "host/cgi_environment.h"
#include "host/host.h"
#include "host/program_paths.h"
#include "host/request_folder.h"
#include "programs/host_confinement.h"
#include "programs/program_info.h"

extern char** environ;

namespace veltro {
namespace host {
namespace {

constexpr uint64_t kUnknownLength = UINT64_MAX;

// Most bytes of a refused body read and dropped, and how long to wait for
// more of them.
constexpr uint64_t kMaxDrainBytes = uint64_t{1} << 30;
constexpr int kDrainIdleMilliseconds = 5000;

// The body of `length` bytes from standard input; `left` counts down what
// is still unread.
std::string ReadBody(size_t length, uint64_t* left) {
  std::string body(length, '\0');
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(STDIN_FILENO, body.data() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw GatewayError(400, "The request body is shorter than announced");
    done += static_cast<size_t>(n);
    *left -= static_cast<uint64_t>(n);
  }
  return body;
}

// The length CONTENT_LENGTH announces, however large; kUnknownLength for
// text that is no number.
uint64_t AnnouncedLength(const Environment& env) {
  auto it = env.find("CONTENT_LENGTH");
  if (it == env.end() || it->second.empty()) return 0;
  uint64_t length = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return kUnknownLength;
    length = std::min<uint64_t>(length * 10 + static_cast<uint64_t>(c - '0'), kMaxDrainBytes);
  }
  return length;
}

// Reads and drops up to `left` bytes of standard input (to its end when
// unknown), bounded in bytes and in waiting. A server still writing a body
// that was refused unread would meet a closed pipe, and some then send the
// client nothing at all in place of the refusal.
void DrainInput(uint64_t left) {
  // Not taken from the heap: it drains after memory ran out too.
  static char sink[kBodyChunkBytes];
  for (uint64_t dropped = 0; left > 0 && dropped < kMaxDrainBytes;) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&input, 1, kDrainIdleMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = read(STDIN_FILENO, sink, std::min<uint64_t>(sizeof sink, left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dropped += static_cast<uint64_t>(n);
    if (left != kUnknownLength) left -= static_cast<uint64_t>(n);
  }
}

struct CgiSettings {
  GatewayOptions gateway;
  std::string workgroup;  // "" = logins are the server's
  std::string realm = "Veltro";
};

CgiSettings SettingsFrom(const Environment& env) {
  CgiSettings settings;
  GatewayOptions& options = settings.gateway;
  options.veltro_binary = VeltroBesideThisProgram();
  auto origins = env.find("VELTRO_ALLOWED_ORIGINS");
  if (origins != env.end()) options.allowed_origins = SplitOriginList(origins->second);
  auto limit = env.find("VELTRO_TIME_LIMIT");
  if (limit != env.end()) {
    int seconds = std::atoi(limit->second.c_str());
    if (seconds > 0) options.time_limit_seconds = seconds;
  }
  auto charset = env.find("VELTRO_CHARSET");
  if (charset != env.end()) options.page_charset = charset->second;
  auto workgroup = env.find("VELTRO_WORKGROUP");
  if (workgroup != env.end()) settings.workgroup = workgroup->second;
  auto realm = env.find("VELTRO_REALM");
  if (realm != env.end() && !realm->second.empty()) settings.realm = realm->second;
  return settings;
}

constexpr char kUsage[] =
    "usage: veltro-cgi   (started by a web server as a CGI program)\n"
    "Its settings come from the environment: VELTRO_ALLOWED_ORIGINS, VELTRO_TIME_LIMIT,\n"
    "VELTRO_WORKGROUP, VELTRO_REALM and VELTRO_CHARSET (the character set declared\n"
    "on pages that name none; default utf-8, empty for none).\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

int Run(int argc, char** argv) {
  const Environment env = ReadEnvironment(environ);
  // Under a server the arguments are a query's search words, never options.
  if (env.count("REQUEST_METHOD") == 0) {
    if (AnswerInfoOption(argc, argv, "veltro-cgi", kUsage)) return 0;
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
  CgiSettings settings = SettingsFrom(env);
  settings.gateway.cancel_fd = signalfd(-1, &stop, SFD_CLOEXEC);
  RemoveStaleRequestFolders(TempRoot(settings.gateway.temp_root));
  std::vector<std::string> host_reads;
  if (!settings.workgroup.empty()) host_reads.push_back(settings.workgroup);
  ConfineHost("veltro-cgi", settings.gateway.veltro_binary, "",
              TempRoot(settings.gateway.temp_root), host_reads, -1);

  HttpResponse response;
  uint64_t body_left = AnnouncedLength(env);
  try {
    HttpRequest request = CgiEnvironmentRequest(env);
    if (!settings.workgroup.empty()) {
      SignOnWithWorkgroup(settings.workgroup, settings.realm, &request);
    }
    request.body = ReadBody(CgiContentLength(env), &body_left);
    response = AnswerGatewayRequest(request, settings.gateway);
  } catch (const GatewayError& e) {
    DrainInput(body_left);
    response = ErrorResponse(e);
    if (e.number() == 401)
      response.headers.emplace_back("WWW-Authenticate", BasicChallenge(settings.realm));
  } catch (const std::exception& e) {
    // Caught, so that the request folder (it may hold a login) goes as the stack unwinds.
    std::fprintf(stderr, "veltro-cgi: %s\n", e.what());
    DrainInput(body_left);
    response = ErrorResponse(GatewayError(500, "The request could not be answered"));
  }
  return WriteCgiResponse(response, stdout) ? 0 : 1;
}

}  // namespace
}  // namespace host
}  // namespace veltro

int main(int argc, char** argv) { return veltro::host::Run(argc, argv); }
