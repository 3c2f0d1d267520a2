// The road of one request through the gateway: checks, the request folder,
// the run, and the output read back.
#include <errno.h>

#include <cstdio>

#include "base/ascii_case.h"
#include "host/answer_origin.h"
#include "host/gateway_output.h"
#include "host/gateway_process.h"
#include "host/host.h"
#include "host/origin_check.h"
#include "host/request_files.h"
#include "host/request_folder.h"
#include "host/text.h"
#include "host/worker_pool.h"
#include "html/html.h"

namespace veltro {
namespace host {
namespace {

// A preflight or any other method would run the form all the same.
void CheckMethod(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    throw GatewayError(405, "The gateway takes only GET, HEAD and POST requests");
  }
}

// Decided on the data file, so that the host sees the form exactly as the
// gateway will read it.
void CheckOrigin(const HttpRequest& request, const GatewayOptions& options,
                 const RequestFiles& files) {
  if (IsCrossSiteRequest(request, options.allowed_origins) &&
      DataFileChangesData(files.data_file)) {
    throw GatewayError(403, "Pages of other sites may not change records or send mail here");
  }
}

}  // namespace

const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (EqualsNoCase(header.first, name)) return &header.second;
  }
  return nullptr;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

HttpResponse ErrorResponse(const GatewayError& error) {
  HttpResponse response;
  response.status = error.number() >= 400 && error.number() <= 599 ? error.number() : 500;
  response.reason = ReasonPhrase(response.status);
  std::string title = std::to_string(response.status) + " " + response.reason;
  response.headers.emplace_back("Content-Type", "text/html");
  if (response.status == 405) response.headers.emplace_back("Allow", "GET, HEAD, POST");
  response.body = "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1><P>" +
                  HtmlEscape(error.text()) + "</P></BODY></HTML>\r\n";
  return response;
}

void DeclareCharset(const std::string& charset, HttpResponse* response) {
  if (charset.empty()) return;
  for (auto& [name, value] : response->headers) {
    if (!EqualsNoCase(name, "Content-Type")) continue;
    std::string_view type = TrimBlanks(std::string_view(value).substr(0, value.find(';')));
    // Pages are written in the text of their database; browsers would read
    // a page that names no set as windows-1252 and post its forms so.
    if (EqualsNoCase(type, "text/html") && FindNoCase(value, "charset") == std::string::npos) {
      value += "; charset=" + charset;
    }
    return;
  }
}

HttpResponse AnswerGatewayRequest(const HttpRequest& request, const GatewayOptions& options) {
  CheckMethod(request);
  RequestFolder folder(TempRoot(options.temp_root));
  const RequestFiles files = WriteRequestFiles(request, folder);
  CheckOrigin(request, options, files);
  const RunResult result =
      options.workers != nullptr
          ? options.workers->Run(files.data_file, options.time_limit_seconds, options.cancel_fd)
          : RunGatewayProgram(options.veltro_binary, files.data_file, options.time_limit_seconds,
                              options.cancel_fd);
  switch (result) {
    case RunResult::kCrashed: throw GatewayError(502, "The gateway ended without an answer");
    case RunResult::kNotStarted:
      std::fprintf(stderr, "%s: the gateway program %s could not be started\n",
                   program_invocation_short_name, options.veltro_binary.c_str());
      throw GatewayError(500, "The gateway program could not be started");
    case RunResult::kTimedOut: throw GatewayError(504, "The gateway did not answer in time");
    case RunResult::kCancelled: throw GatewayError(503, "The request was abandoned");
    case RunResult::kFinished: break;
  }
  // The folder goes when this returns; a large body is read from the open
  // output file, so nothing of the request stays on disk while it is sent.
  HttpResponse response = ReadGatewayOutput(files.output_file);
  AllowAnswerOrigin(request, options.allowed_origins, &response);
  DeclareCharset(options.page_charset, &response);
  return response;
}

}  // namespace host
}  // namespace veltro
