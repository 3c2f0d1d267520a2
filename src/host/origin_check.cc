#include "host/origin_check.h"

#include "cgi/gateway_error.h"
#include "host/form_decoder.h"
#include "host/text.h"
#include "platform/ascii_case.h"

namespace veltro {
namespace host {

std::string NormalizeOrigin(std::string_view origin) {
  std::string text = AsciiLower(TrimBlanks(origin));
  size_t sep = text.find("://");
  if (sep == std::string::npos) return "";
  std::string scheme = text.substr(0, sep);
  std::string authority = text.substr(sep + 3);
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  if (scheme.empty() || authority.empty() ||
      authority.find_first_of("/?#@ \t") != std::string::npos) {
    return "";
  }
  if ((scheme == "http" && authority.size() > 3 &&
       authority.compare(authority.size() - 3, 3, ":80") == 0) ||
      (scheme == "https" && authority.size() > 4 &&
       authority.compare(authority.size() - 4, 4, ":443") == 0)) {
    authority.erase(authority.rfind(':'));
  }
  return scheme + "://" + authority;
}

std::string SiteOrigin(const HttpRequest& request) {
  std::string scheme = request.https ? "https" : "http";
  const std::string* host = FindHeader(request.headers, "Host");
  std::string authority;
  if (host != nullptr && !TrimBlanks(*host).empty()) {
    authority = std::string(TrimBlanks(*host));
  } else {
    authority = request.server_name;
    if (request.server_port >= 0) authority += ":" + std::to_string(request.server_port);
  }
  return NormalizeOrigin(scheme + "://" + authority);
}

bool IsCrossSiteRequest(const HttpRequest& request, const std::vector<std::string>& allowed) {
  if (request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") {
    return false;
  }
  const std::string* origin = FindHeader(request.headers, "Origin");
  if (origin == nullptr) return false;
  std::string normalized = NormalizeOrigin(*origin);
  if (normalized.empty()) return true;  // "null" and anything unreadable
  if (normalized == SiteOrigin(request)) return false;
  for (const std::string& other : allowed) {
    if (normalized == NormalizeOrigin(other)) return false;
  }
  return true;
}

bool IsCrossSiteChange(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string* site = FindHeader(request.headers, "Sec-Fetch-Site");
  if (site == nullptr || !EqualsNoCase(TrimBlanks(*site), "cross-site")) return false;
  std::vector<FormPart> fields;
  try {
    fields = DecodeUrlEncoded(request.query_string);
  } catch (const GatewayError&) {
    return false;  // refused as malformed later on
  }
  for (const FormPart& field : fields) {
    if (field.name != "DBACTION") continue;
    for (const char* change : {"AddDBRecord", "EditDBRecord", "DeleteDBRecord", "SendMail"}) {
      if (field.value == change) return true;
    }
  }
  return false;
}

}  // namespace host
}  // namespace veltro
