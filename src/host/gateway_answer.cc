// The road of one request through the gateway: checks, the request folder,
// the run, and the output read back.
#include <fstream>
#include <sstream>

#include "host/data_file.h"
#include "host/form_decoder.h"
#include "host/form_sections.h"
#include "host/gateway_output.h"
#include "host/gateway_process.h"
#include "host/host.h"
#include "host/origin_check.h"
#include "host/request_folder.h"
#include "host/text.h"
#include "html/html.h"

namespace veltro {
namespace host {
namespace {

// "[path] length type encoding [name]": the gateway splits at blanks, so the
// type loses its parameters and any blank.
std::string FormFileEntry(const std::string& path, const FormPart& upload) {
  std::string type;
  for (char c : upload.content_type.substr(0, upload.content_type.find(';'))) {
    if (static_cast<unsigned char>(c) > ' ' && c != 0x7f) type += c;
  }
  if (type.empty()) type = "application/octet-stream";
  return "[" + path + "] " + std::to_string(upload.value.size()) + " " + type + " binary [" +
         OneLine(upload.file_name) + "]";
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (EqualsIgnoringCase(header.first, name)) return &header.second;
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
  response.body = "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title +
                  "</H1><P>" + HtmlEscape(error.text()) + "</P></BODY></HTML>\r\n";
  return response;
}

HttpResponse AnswerGatewayRequest(const HttpRequest& request, const GatewayOptions& options) {
  if (IsCrossSiteRequest(request, options.allowed_origins)) {
    throw GatewayError(403, "Forms of other sites may not post to this gateway");
  }
  if (request.body.size() > kMaxBodyBytes) {
    throw GatewayError(413, "The request body is too large");
  }
  const std::string* content_type = FindHeader(request.headers, "Content-Type");
  FormSections form = ArrangeFormFields(DecodeFormFields(
      request.query_string, content_type ? *content_type : std::string(), request.body));

  RequestFolder folder(TempRoot(options.temp_root));
  std::vector<DataFileSection> sections;
  sections.push_back({"CGI", CgiVariables(request)});
  sections.push_back({"Accept", AcceptEntries(request)});
  const std::string output_path = folder.WriteFile("output", "");
  sections.push_back({"System",
                      {{"GMT Offset", std::to_string(LocalGmtOffset())},
                       {"Debug Mode", "No"},
                       {"Output File", output_path},
                       {"Content File", folder.WriteFile("content", request.body)}}});
  sections.push_back({"Extra Headers", ExtraHeaderEntries(request)});
  sections.push_back({"Form Literal", form.literal});
  DataFileSection external{"Form External", {}};
  int n = 0;
  for (const auto& [name, value] : form.external) {
    std::string path = folder.WriteFile("field" + std::to_string(++n), value);
    external.entries.emplace_back(name, path + " " + std::to_string(value.size()));
  }
  sections.push_back(std::move(external));
  DataFileSection files{"Form File", {}};
  n = 0;
  for (const FormPart& upload : form.files) {
    std::string path = folder.WriteFile("upload" + std::to_string(++n), upload.value);
    files.entries.emplace_back(upload.name, FormFileEntry(path, upload));
  }
  sections.push_back(std::move(files));
  const std::string data_file = folder.WriteFile("request.ini", DataFileText(sections));

  switch (RunGatewayProgram(options.veltro_binary, data_file, options.time_limit_seconds)) {
    case RunResult::kNotStarted:
      throw GatewayError(500, "The gateway program could not be started");
    case RunResult::kTimedOut:
      throw GatewayError(504, "The gateway did not answer in time");
    case RunResult::kFinished:
      break;
  }
  return ParseGatewayOutput(ReadWholeFile(output_path));
}

}  // namespace host
}  // namespace veltro
