// veltro-fcgi: a FastCGI responder for nginx (fastcgi_pass) and Apache
// (mod_proxy_fcgi). It reads each request as veltro-cgi reads its
// environment and hands it to warm veltro workers; the requests served at
// once are bounded by its threads, one per worker.
#include <fcgiapp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/basic_sign_on.h"
#include "host/cgi_environment.h"
#include "host/host.h"
#include "host/program_paths.h"
#include "host/request_folder.h"
#include "host/worker_count.h"
#include "host/worker_pool.h"
#include "programs/host_confinement.h"
#include "programs/program_info.h"

namespace veltro {
namespace host {
namespace {

// Shown in full after an option error as well as for --help. The number ranges it leaves out are
// enforced in ParseOptions.
constexpr char kUsage[] =
    "usage: veltro-fcgi (--socket PATH | --listen 127.0.0.1:PORT) [options]\n"
    "A FastCGI responder on a Unix socket or a TCP port; under systemd socket\n"
    "activation, or started by a FastCGI spawner on a socket as standard input,\n"
    "neither is given.\n"
    "  --socket PATH        Unix socket to make and listen on\n"
    "  --listen ADDR:PORT   TCP address to listen on (give 127.0.0.1)\n"
    "  --veltro PATH        the gateway program (default: the veltro beside this one)\n"
    "  --workers N          warm workers, and requests served at once (default one\n"
    "                       per core this may run on, at least 2 and at most 16)\n"
    "  --worker-requests N  requests a worker serves before it is replaced (default 1000)\n"
    "  --time-limit SECS    time limit of one gateway run (default 90)\n"
    "  --allow-origin URL   another site whose forms may change records or send mail\n"
    "                       through the gateway (repeatable)\n"
    "  --charset NAME       character set declared on pages that name none\n"
    "                       (default utf-8; \"\" for none)\n"
    "  --workgroup FILE     check Basic logins against this workgroup file here\n"
    "  --realm TEXT         realm of those logins (default Veltro)\n"
    "  --help               print this text\n"
    "  --version            print the version\n";

// With socket_path and listen both empty, Run looks for an inherited socket; an empty workgroup
// leaves Basic logins unchecked here. Run fills in the rest of gateway before the serving threads
// start, and they then read the one shared object without a lock.
struct FcgiOptions {
  std::string socket_path, listen, veltro, workgroup, realm = "Veltro";
  int workers = DefaultWorkerCount(), worker_requests = kDefaultWorkerRequests;
  GatewayOptions gateway;
};

// Takes plain decimal digits only, so "-5", "+5" and " 5" are refused. A number outside low to
// high is still stored in *out: "0" for --workers writes 0 and returns false, so the caller must
// give up on false.
bool ParseNumber(const std::string& text, int low, int high, int* out) {
  // At most nine digits, so the largest text, 999999999, fits an int and atoi cannot overflow.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::atoi(text.c_str());
  return *out >= low && *out <= high;
}

// Every option here takes a value; --help and --version are answered earlier, in Run. A repeated
// option replaces its earlier value, except --allow-origin, which adds to a list.
bool ParseOptions(int argc, char** argv, FcgiOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Tested before the name is looked up, so a last argument of "--bogus" is reported as lacking
    // a value, not as unknown.
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? "option " + name + " needs a value"
                                        : "unknown argument " + name;
      return false;
    }
    const std::string value = argv[++i];
    bool ok = true;
    if (name == "--socket")
      options->socket_path = value;
    else if (name == "--listen")
      options->listen = value;
    else if (name == "--veltro")
      options->veltro = value;
    else if (name == "--workgroup")
      options->workgroup = value;
    else if (name == "--realm")
      options->realm = value;
    else if (name == "--allow-origin")
      options->gateway.allowed_origins.push_back(value);
    else if (name == "--charset")
      options->gateway.page_charset = value;
    else if (name == "--workers")
      ok = ParseNumber(value, 1, 1000, &options->workers);
    else if (name == "--worker-requests")
      ok = ParseNumber(value, 1, 100000000, &options->worker_requests);
    else if (name == "--time-limit")
      ok = ParseNumber(value, 1, 86400, &options->gateway.time_limit_seconds);
    else {
      *error = "unknown option " + name;
      return false;
    }
    if (!ok) {
      *error = "option " + name + " needs a number in its range";
      return false;
    }
  }
  // Neither one is no error: that is how a start with an inherited socket looks.
  if (!options->socket_path.empty() && !options->listen.empty()) {
    *error = "give --socket or --listen, not both";
    return false;
  }
  return true;
}

// The socket handed over by systemd (LISTEN_FDS) or a spawner (standard
// input), or -1.
int InheritedSocket() {
  const char* pid = getenv("LISTEN_PID");
  const char* fds = getenv("LISTEN_FDS");
  // The variables pass on to child processes, so LISTEN_PID must name this very process.
  // Descriptor 3 is the first one systemd hands over; with LISTEN_FDS=2 the second is left unused.
  if (pid != nullptr && fds != nullptr && std::atoi(pid) == getpid() && std::atoi(fds) >= 1) {
    // Removed so that programs started from here do not inherit them.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    return 3;
  }
  struct stat info;
  // A terminal, pipe or file as standard input fails S_ISSOCK, so a start by hand without options
  // ends in Run's error message.
  if (fstat(STDIN_FILENO, &info) == 0 && S_ISSOCK(info.st_mode)) return STDIN_FILENO;
  return -1;
}

// FCGX_PutStr returns the count written, or a negative value on error, so anything but the full
// length counts as failure.
bool Put(FCGX_Stream* out, const char* data, size_t length) {
  return FCGX_PutStr(data, static_cast<int>(length), out) == static_cast<int>(length);
}

// The response as a CGI program writes it, its body file copied in chunks.
// Its length goes along, so that the server need not send it in chunks.
void WriteResponse(HttpResponse response, FCGX_Stream* out) {
  // A body file takes precedence over the body in memory, here as in the copying below.
  response.headers.emplace_back(
      "Content-Length",
      std::to_string(response.body_file ? response.body_file->length() : response.body.size()));
  const std::string text = CgiResponseText(response);
  // Without a body file nothing more is written, so the text must already carry response.body.
  if (!Put(out, text.data(), text.size()) || !response.body_file) return;
  std::vector<char> chunk(kBodyChunkBytes);
  for (uint64_t at = 0;;) {
    ssize_t n = response.body_file->Read(at, chunk.data(), chunk.size());
    // A short read only moves the offset on by what came. Zero is the end of the file; on an error
    // the status and headers are already out, so the copy can only stop.
    if (n <= 0 || !Put(out, chunk.data(), static_cast<size_t>(n))) return;
    at += static_cast<uint64_t>(n);
  }
}

HttpResponse Answer(const FcgiOptions& options, FCGX_Request& fcgi) {
  const Environment env = ReadEnvironment(fcgi.envp);
  try {
    HttpRequest request = CgiEnvironmentRequest(env);
    // Signing on comes before the body is read, so a refused login costs no body buffer.
    if (!options.workgroup.empty()) {
      SignOnWithWorkgroup(options.workgroup, options.realm, &request);
    }
    const size_t length = CgiContentLength(env);
    request.body.resize(length);
    size_t done = 0;
    // FCGX_GetStr may give less than asked when the input ends. With 10 bytes announced and 6
    // sent, done reaches 6, the next call returns 0, and the answer is a 400.
    while (done < length) {
      int n = FCGX_GetStr(request.body.data() + done, static_cast<int>(length - done), fcgi.in);
      if (n <= 0) throw GatewayError(400, "The request body is shorter than announced");
      done += static_cast<size_t>(n);
    }
    return AnswerGatewayRequest(request, options.gateway);
  } catch (const GatewayError& e) {
    HttpResponse response = ErrorResponse(e);
    // A browser asks for a login only when the 401 carries this challenge.
    if (e.number() == 401)
      response.headers.emplace_back("WWW-Authenticate", BasicChallenge(options.realm));
    return response;
  } catch (const std::exception& e) {
    // Caught, so that the request folder (it may hold a login) goes as the stack unwinds.
    std::fprintf(stderr, "veltro-fcgi: %s\n", e.what());
    return ErrorResponse(GatewayError(500, "The request could not be answered"));
  }
}

// The body of each serving thread. It owns one FCGX_Request and reuses it for request after
// request until accepting fails.
void ServeConnections(const FcgiOptions& options, int listen_fd, std::mutex& accept_lock) {
  FCGX_Request fcgi;
  if (FCGX_InitRequest(&fcgi, listen_fd, 0) != 0) return;
  for (;;) {
    int accepted;
    {
      // One thread at a time accepts while the others wait for the lock. The inner block frees it
      // before the answer is made, so requests run side by side.
      std::lock_guard<std::mutex> lock(accept_lock);
      accepted = FCGX_Accept_r(&fcgi);
    }
    if (accepted < 0) break;
    WriteResponse(Answer(options, fcgi), fcgi.out);
    // The next FCGX_Accept_r would finish the request too, but this thread may first wait long for
    // the lock, and the client would wait with it.
    FCGX_Finish_r(&fcgi);
  }
  FCGX_Free(&fcgi, 1);
}

// Returns 2 for bad options, 1 when FastCGI or the socket cannot be set up, and 0 after a stop
// signal or an information option.
int Run(int argc, char** argv) {
  if (AnswerInfoOption(argc, argv, "veltro-fcgi", kUsage)) return 0;
  FcgiOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "veltro-fcgi: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (FCGX_Init() != 0) return 1;
  const std::string where = options.socket_path.empty() ? options.listen : options.socket_path;
  const int listen_fd =
      where.empty() ? InheritedSocket() : FCGX_OpenSocket(where.c_str(), SOMAXCONN);
  if (listen_fd < 0) {
    std::fprintf(stderr, "veltro-fcgi: cannot listen on %s\n",
                 where.empty() ? "a socket handed over: none was" : where.c_str());
    return 1;
  }

  // A new thread inherits the signal mask, so this comes before any is started; the signals then
  // stay pending for sigwait below.
  const sigset_t stop_signals = BlockStopSignals();

  options.gateway.veltro_binary =
      options.veltro.empty() ? VeltroBesideThisProgram() : options.veltro;
  options.gateway.temp_root = MemoryTempRoot();
  // Done before the pool and the threads exist, so no request of this process has a folder there
  // yet.
  RemoveStaleRequestFolders(TempRoot(options.gateway.temp_root));
  // The socket is open; the pool's and the connections' threads come after.
  std::vector<std::string> host_reads;
  // SignOnWithWorkgroup is given this path in the host process itself at each request, after the
  // confinement is in place.
  if (!options.workgroup.empty()) host_reads.push_back(options.workgroup);
  ConfineHost("veltro-fcgi", options.gateway.veltro_binary, "", TempRoot(options.gateway.temp_root),
              host_reads, -1, options.socket_path);
  // As many workers as serving threads. Declared before the threads and destroyed after they are
  // joined, so the pointer in options.gateway stays valid for them.
  WorkerPool pool(options.gateway.veltro_binary, options.workers, options.worker_requests);
  options.gateway.workers = &pool;

  std::mutex accept_lock;
  std::vector<std::thread> threads;
  for (int i = 0; i < options.workers; ++i) {
    // The lambda captures by reference; the join below keeps options, the lock and the descriptor
    // alive until the last thread ends.
    threads.emplace_back([&] { ServeConnections(options, listen_fd, accept_lock); });
  }
  std::fprintf(stderr, "veltro-fcgi: listening on %s\n",
               where.empty() ? "the socket handed over" : where.c_str());
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // Wakes the threads that wait in accept.
  shutdown(listen_fd, SHUT_RDWR);
  // A thread in the middle of a request completes it first, so stopping can take as long as that
  // answer.
  for (std::thread& thread : threads) thread.join();
  // Only a socket made from --socket is removed; the path of an inherited one is left to whoever
  // made it.
  if (!options.socket_path.empty()) unlink(options.socket_path.c_str());
  return 0;
}

}  // namespace
}  // namespace host
}  // namespace veltro

int main(int argc, char** argv) { return veltro::host::Run(argc, argv); }
