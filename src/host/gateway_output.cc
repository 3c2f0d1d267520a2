#include "host/gateway_output.h"

#include <cctype>

#include "cgi/gateway_error.h"
#include "host/text.h"
#include "platform/ascii_case.h"

namespace veltro {
namespace host {
namespace {

[[noreturn]] void NoResponse(const char* what) {
  throw GatewayError(502, std::string("The gateway's answer is not a response: ") + what);
}

// "NNN reason" of a status line or Status header.
void ParseStatus(std::string_view text, HttpResponse* response) {
  text = TrimBlanks(text);
  if (text.size() < 3 || !isdigit(static_cast<unsigned char>(text[0])) ||
      !isdigit(static_cast<unsigned char>(text[1])) ||
      !isdigit(static_cast<unsigned char>(text[2])) || (text.size() > 3 && text[3] != ' ')) {
    NoResponse("bad status");
  }
  response->status = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  if (response->status < 100) NoResponse("bad status");
  std::string_view reason = text.size() > 3 ? TrimBlanks(text.substr(4)) : "";
  response->reason = reason.empty() ? ReasonPhrase(response->status) : std::string(reason);
}

bool HasControlOtherThanTab(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

bool IsConnectionHeader(std::string_view name) {
  for (const char* h : {"Content-Length", "Connection", "Transfer-Encoding", "Keep-Alive"}) {
    if (EqualsNoCase(name, h)) return true;
  }
  return false;
}

}  // namespace

HttpResponse ParseGatewayOutput(std::string_view output) {
  if (output.empty()) NoResponse("the output file is empty");
  HttpResponse response;
  bool has_status = false;
  bool has_location = false;
  size_t pos = 0;
  // Header lines up to the first empty one; an output may end without it.
  for (bool first = true; pos < output.size(); first = false) {
    size_t lf = output.find('\n', pos);
    std::string_view line =
        output.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? output.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (first && line.substr(0, 5) == "HTTP/") {
      size_t space = line.find(' ');
      if (space == std::string_view::npos) NoResponse("bad status line");
      ParseStatus(line.substr(space + 1), &response);
      has_status = true;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsHttpToken(line.substr(0, colon)) ||
        HasControlOtherThanTab(line)) {
      NoResponse("bad header line");
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualsNoCase(name, "Status")) {
      ParseStatus(value, &response);
      has_status = true;
      continue;
    }
    if (EqualsNoCase(name, "Location")) has_location = true;
    if (IsConnectionHeader(name)) continue;
    response.headers.emplace_back(std::string(name), std::string(value));
  }
  if (!has_status && has_location) {
    response.status = 302;
    response.reason = ReasonPhrase(302);
  }
  response.body = std::string(output.substr(pos));
  return response;
}

}  // namespace host
}  // namespace veltro
