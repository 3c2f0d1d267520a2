// veltro-serve: a small local web server for trying a database out on one
// machine. It serves a folder of pages and runs veltro for requests to the
// gateway's URL path, one line per request on standard error.
#include <httplib.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii_case.h"
#include "host/basic_sign_on.h"
#include "host/body_file.h"
#include "host/client_deadlines.h"
#include "host/connection_threads.h"
#include "host/host.h"
#include "host/program_paths.h"
#include "host/request_folder.h"
#include "host/run_slots.h"
#include "host/serve_options.h"
#include "host/site_files.h"
#include "host/text.h"
#include "host/worker_pool.h"
#include "programs/host_confinement.h"
#include "programs/program_info.h"

namespace veltro {
namespace host {
namespace {

thread_local std::chrono::steady_clock::time_point request_start;

// Connections served at once; past it the acceptor waits, and new ones wait
// in the kernel's queue. Each holds a thread only while it is open, which
// the time-outs bound.
constexpr int kMaxConnections = 256;
constexpr time_t kReadTimeoutSeconds = 5;
constexpr time_t kWriteTimeoutSeconds = 10;
constexpr time_t kKeepAliveSeconds = 5;
// From a connection's start, or its answer before, to its request's whole
// header, and from the header to the whole body, which has as much again
// and a second for each 16 KiB: far more than any client takes that is not
// holding a thread on purpose.
constexpr time_t kRequestSeconds = 10;
constexpr uint64_t kSlowestBodyBytesPerSecond = 16 * 1024;
// A new connection costs a thread and a handshake; a client that keeps one
// open is bounded by the idle time-out, not by a count of its requests.
constexpr size_t kKeepAliveRequests = 100;

// Hands the library's connections to ConnectionThreads, each under its
// request's deadlines.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(ClientDeadlines* deadlines) : deadlines_(deadlines) {}
  void enqueue(std::function<void()> fn) override {
    // The library starts a connection right after accepting it, in this thread.
    const int fd = ClientDeadlines::Taken();
    threads_.Start([this, fd, fn = std::move(fn)] {
      deadlines_->Begin(fd);
      fn();
      deadlines_->End();
    });
  }
  void shutdown() override { threads_.WaitAll(); }

 private:
  ClientDeadlines* deadlines_;
  ConnectionThreads threads_{kMaxConnections};
};

// What a request's body may take: its Content-Length, or as much as is
// taken at all when it comes in chunks.
uint64_t AnnouncedBodyBytes(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return kMaxBodyBytes;
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) return 0;
  const unsigned long long bytes = std::strtoull(length.c_str(), nullptr, 10);
  return bytes < kMaxBodyBytes ? bytes : kMaxBodyBytes;
}

// The path as a log line may show it: printable, and not too long.
std::string LoggedPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path.substr(0, 300)) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The library compresses an answer of such a type for a client that takes
// brotli or gzip. Its length is then unknown until it is sent, so a body
// from a file goes out in chunks.
bool LibraryWouldCompress(const httplib::Request& req, const HttpResponse& response) {
  const std::string accepted = req.get_header_value("Accept-Encoding");
  const std::string* type = FindHeader(response.headers, "Content-Type");
  if (type == nullptr ||
      (accepted.find("br") == std::string::npos && accepted.find("gzip") == std::string::npos)) {
    return false;
  }
  if (type->rfind("text/", 0) == 0) return *type != "text/event-stream";
  for (const char* t : {"image/svg+xml", "application/javascript", "application/json",
                        "application/xml", "application/xhtml+xml"}) {
    if (*type == t) return true;
  }
  return false;
}

// A body file goes out a chunk at a time, straight from the file; the
// response keeps it open until the library lets go, sent or not.
void Send(const HttpResponse& response, httplib::Response& res, bool chunked = false) {
  res.status = response.status;
  res.reason = response.reason;
  std::shared_ptr<const BodyFile> file = response.body_file;
  if (file && file->length() > 0) {
    // One buffer for all the chunks of the answer, which go out in turn.
    auto buffer = std::make_shared<std::vector<char>>(kBodyChunkBytes);
    if (chunked) {
      res.set_chunked_content_provider("", [file, buffer](size_t offset, httplib::DataSink& sink) {
        std::vector<char>& chunk = *buffer;
        ssize_t n = file->Read(offset, chunk.data(), chunk.size());
        if (n < 0) return false;
        if (n == 0) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), static_cast<size_t>(n));
      });
    } else {
      res.set_content_provider(
          file->length(), "",
          [file, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
            ssize_t n = file->Read(offset, buffer->data(), std::min(length, buffer->size()));
            return n > 0 && sink.write(buffer->data(), static_cast<size_t>(n));
          });
    }
    // The provider brings a Content-Type of its own; the answer's follows.
    res.headers.erase("Content-Type");
  } else {
    res.body = response.body;
  }
  for (const auto& [name, value] : response.headers) res.set_header(name, value);
}

// The library compresses with brotli at its slowest setting when the client
// takes it, which costs a minute of processor time for a large page; gzip
// costs a second. Leaving "br" out of what the client takes keeps gzip.
void OfferGzipOnly(httplib::Request& req) {
  auto taken = req.headers.find("Accept-Encoding");
  if (taken == req.headers.end()) return;
  std::string kept;
  std::string_view list = taken->second;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = TrimBlanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty() || EqualsNoCase(TrimBlanks(item.substr(0, item.find(';'))), "br")) continue;
    if (!kept.empty()) kept += ", ";
    kept += item;
  }
  taken->second = kept;
}

class Server {
 public:
  Server(ServeOptions options, std::string veltro, std::string gateway_path)
      : options_(std::move(options)),
        gateway_path_(std::move(gateway_path)),
        slots_(options_.max_runs) {
    gateway_.veltro_binary = std::move(veltro);
    gateway_.time_limit_seconds = options_.time_limit_seconds;
    gateway_.allowed_origins = options_.allowed_origins;
    gateway_.page_charset = options_.charset;
    // Made before the first connection, so no worker holds a client's socket.
    if (!options_.exec_per_request) {
      workers_ = std::make_unique<WorkerPool>(gateway_.veltro_binary, options_.max_runs,
                                              options_.worker_requests);
      gateway_.workers = workers_.get();
    }
    // Request files on a memory file system where there is one.
    gateway_.temp_root = MemoryTempRoot();
  }

  httplib::Server& http() { return http_; }
  std::string RequestFolderRoot() const { return TempRoot(gateway_.temp_root); }

  // The library listens with a backlog of 5: a burst of connections past it
  // would wait for the clients to send their SYN again.
  void WidenBacklog() {
    if (listen_socket_ >= 0) listen(listen_socket_, SOMAXCONN);
  }

  void Install() {
    http_.set_payload_max_length(kMaxBodyBytes);
    http_.new_task_queue = [this] { return new ConnectionQueue(&deadlines_); };
    http_.set_read_timeout(kReadTimeoutSeconds);
    http_.set_write_timeout(kWriteTimeoutSeconds);
    http_.set_keep_alive_timeout(kKeepAliveSeconds);
    http_.set_keep_alive_max_count(kKeepAliveRequests);
    // Without SO_REUSEPORT, which the library sets: a second server on the
    // port must fail, not share it.
    http_.set_socket_options([this](int sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_socket_ = sock;
    });
    http_.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.has_header("Date")) res.set_header("Date", HttpDate(std::time(nullptr)));
    });
    // The library writes an answer's header and body apart; with Nagle's
    // algorithm on, each answer would wait for the client's delayed ACK.
    http_.set_tcp_nodelay(true);
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      deadlines_.HeaderRead(AnnouncedBodyBytes(req));
      request_start = std::chrono::steady_clock::now();
      OfferGzipOnly(const_cast<httplib::Request&>(req));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, nullptr);
    });
    http_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { Handle(req, res, &reader); });
    auto refuse = [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, nullptr);
    };
    http_.Put(".*", refuse);
    http_.Patch(".*", refuse);
    http_.Delete(".*", refuse);
    http_.Options(".*", refuse);
    // The library logs an answer once it is sent.
    http_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      deadlines_.Answered();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - request_start)
                    .count();
      std::fprintf(stderr, "%s %s %d %lldms\n", LoggedPath(req.method).c_str(),
                   LoggedPath(req.path).c_str(), res.status, static_cast<long long>(ms));
    });
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    try {
      CheckHostAndMethod(req);
      std::string path_info;
      if (IsGatewayPath(req.path, &path_info)) {
        RunGateway(req, res, reader, path_info);
      } else if (reader != nullptr) {
        throw GatewayError(405, "Only the gateway takes posted forms");
      } else {
        ServePage(req, res);
      }
    } catch (const GatewayError& e) {
      Send(ErrorResponse(e), res);
      if (e.number() == 401) res.set_header("WWW-Authenticate", BasicChallenge(options_.realm));
    } catch (const std::exception& e) {
      // The request folder went as the stack unwound; the log gets what happened, the
      // client only the status.
      std::fprintf(stderr, "veltro-serve: %s\n", e.what());
      Send(ErrorResponse(GatewayError(500, "The request could not be answered")), res);
    }
  }

  // Only the server's own names: a page whose host name was rebound to this
  // address must not reach the gateway as if it were the site itself.
  void CheckHostAndMethod(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    if (host.empty()) throw GatewayError(400, "The request names no host");
    if (!IsServedHostName(options_, host)) {
      throw GatewayError(421, "This server does not answer to that host name");
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      throw GatewayError(405, "This server takes only GET, HEAD and POST requests");
    }
  }

  bool IsGatewayPath(const std::string& path, std::string* path_info) const {
    if (path == gateway_path_) return true;
    if (path.compare(0, gateway_path_.size() + 1, gateway_path_ + "/") == 0) {
      *path_info = path.substr(gateway_path_.size());
      return true;
    }
    return false;
  }

  void ServePage(const httplib::Request& req, httplib::Response& res) {
    if (options_.site.empty()) throw GatewayError(404, "This server has no pages");
    std::string file;
    int status = ResolveSitePath(options_.site, req.path, &file);
    if (status == 400) throw GatewayError(400, "The path leaves the site");
    if (status != 200) throw GatewayError(404, "No such page");
    HttpResponse page;
    page.headers = {{"Content-Type", ContentTypeFor(file)}, {"X-Content-Type-Options", "nosniff"}};
    std::shared_ptr<BodyFile> body = OpenBodyFile(file);
    if (!body) throw GatewayError(404, "No such page");
    // Small pages in memory, where the library compresses them whole.
    if (body->length() <= kBodyChunkBytes) {
      page.body.resize(static_cast<size_t>(body->length()));
      if (body->Read(0, page.body.data(), page.body.size()) !=
          static_cast<ssize_t>(page.body.size())) {
        throw GatewayError(404, "No such page");
      }
    } else {
      page.body_file = std::move(body);
    }
    Send(page, res, LibraryWouldCompress(req, page));
  }

  // The body as sent. The library would parse a multipart body itself;
  // the gateway's decoder needs its bytes, so it is read as an opaque one.
  std::string ReadBody(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto type = headers.find("Content-Type");
    std::string saved;
    if (type != headers.end()) saved = std::exchange(type->second, "application/octet-stream");
    std::string body;
    bool too_large = false;
    bool ok = reader([&](const char* data, size_t length) {
      if (body.size() + length > kMaxBodyBytes) return !(too_large = true);
      body.append(data, length);
      return true;
    });
    if (type != headers.end()) type->second = saved;
    if (too_large || res.status == 413) throw GatewayError(413, "The request body is too large");
    if (!ok) throw GatewayError(400, "The request body could not be read");
    return body;
  }

  void RunGateway(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* reader, const std::string& path_info) {
    HttpRequest request;
    request.method = req.method;
    request.protocol = req.version;
    request.script_path = gateway_path_;
    request.path_info = path_info;
    size_t query = req.target.find('?');
    if (query != std::string::npos) request.query_string = req.target.substr(query + 1);
    for (const auto& header : req.headers) request.headers.emplace_back(header);
    request.remote_address = req.remote_addr;
    std::string host = req.get_header_value("Host");
    request.server_name = host.empty() ? req.local_addr : host.substr(0, host.rfind(':'));
    if (!host.empty() && host.front() == '[')
      request.server_name = host.substr(0, host.find(']') + 1);
    request.server_port = req.local_port;
    request.server_software = "veltro-serve";
    request.server_admin = options_.server_admin;
    if (!options_.workgroup.empty()) {
      SignOnWithWorkgroup(options_.workgroup, options_.realm, &request);
    }
    if (reader != nullptr) request.body = ReadBody(req, res, *reader);
    deadlines_.BodyRead();

    const auto wait = std::chrono::seconds(options_.time_limit_seconds);
    if (!slots_.Acquire(wait)) throw GatewayError(503, "The gateway is busy; try again soon");
    struct SlotGuard {
      RunSlots& slots;
      ~SlotGuard() { slots.Release(); }
    } guard{slots_};
    HttpResponse answer = AnswerGatewayRequest(request, gateway_);
    Send(answer, res, LibraryWouldCompress(req, answer));
  }

  ServeOptions options_;
  std::string gateway_path_;
  std::unique_ptr<WorkerPool> workers_;
  GatewayOptions gateway_;
  RunSlots slots_;
  // Outlives the library's connections, which end before http_ is gone.
  ClientDeadlines deadlines_{std::chrono::seconds(kRequestSeconds),
                             std::chrono::seconds(kKeepAliveSeconds), kSlowestBodyBytesPerSecond};
  httplib::Server http_;
  int listen_socket_ = -1;
};

int Run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kServeUsage, stdout);
      std::fputs("  --version            print the version\n", stdout);
      return 0;
    }
    if (std::string(argv[i]) == "--version") {
      PrintVersion("veltro-serve");
      return 0;
    }
  }
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "veltro-serve: %s\n%s", error.c_str(), kServeUsage);
    return 2;
  }
  std::string veltro = options.veltro.empty() ? VeltroBesideThisProgram() : options.veltro;
  std::string gateway_path = options.gateway_path;
  if (gateway_path.empty()) {
    std::string ini = veltro.substr(0, veltro.rfind('/') + 1) + "veltro.ini";
    std::string text;
    gateway_path = GatewayUrlPath(ReadWholeFile(ini, &text) ? text : std::string());
    if (gateway_path.empty()) {
      std::fprintf(stderr,
                   "veltro-serve: no gateway path: give --gateway-path or a VELTRONAME "
                   "line in %s\n",
                   ini.c_str());
      return 2;
    }
  }
  struct stat info;
  if (!options.site.empty() && (stat(options.site.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    std::fprintf(stderr, "veltro-serve: %s is not a folder\n", options.site.c_str());
    return 2;
  }

  const sigset_t stop_signals = BlockStopSignals();

  // Before the worker pool's thread; the port is bound after, under the rule.
  std::vector<std::string> host_reads;
  if (!options.workgroup.empty()) host_reads.push_back(options.workgroup);
  ConfineHost("veltro-serve", veltro, options.site, TempRoot(MemoryTempRoot()), host_reads,
              options.port);
  Server server(options, veltro, gateway_path);
  server.Install();
  int port = options.port;
  if (port == 0) {
    port = server.http().bind_to_any_port(options.listen.c_str());
  } else if (!server.http().bind_to_port(options.listen.c_str(), port)) {
    port = -1;
  }
  if (port <= 0) {
    const int reason = errno;
    std::fprintf(stderr, "veltro-serve: cannot listen on %s port %d%s%s\n", options.listen.c_str(),
                 options.port, reason == EADDRINUSE ? ": another program uses it" : "",
                 reason == EACCES ? ": not allowed" : "");
    return 1;
  }
  server.WidenBacklog();
  // What an earlier veltro-serve left when it was killed.
  RemoveStaleRequestFolders(server.RequestFolderRoot());
  std::string host =
      options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
  std::printf("veltro-serve: http://%s:%d/ (gateway at %s)\n", host.c_str(), port,
              gateway_path.c_str());
  std::fflush(stdout);

  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.http().stop();
  });
  bool ok = server.http().listen_after_bind();
  if (stopper.joinable()) {
    // listen ended on its own: wake the stopper so it can end too.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace host
}  // namespace veltro

// The library accepts its connections with accept(), which the dynamic
// linker binds to this program's own: each socket is noted for the
// connection that the library starts next in the same thread.
extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
  const int connection = accept4(fd, address, length, 0);
  veltro::host::ClientDeadlines::NoteAccepted(connection);
  return connection;
}

int main(int argc, char** argv) { return veltro::host::Run(argc, argv); }
