/*
 * Tells whether a request comes from a page of another site, and separately whether a data file's
 * form asks for a change. Origins from the headers, the allowed list and the request's own host
 * all pass through NormalizeOrigin, so that plain string equality can compare them.
 * IsCrossSiteRequest consults Origin, then Sec-Fetch-Site, then Referer, and stops at the first
 * that settles the matter. An origin that cannot be read becomes "" and counts as foreign there.
 */
#include "host/origin_check.h"

#include "base/ascii_case.h"
#include "cgi/cgi.h"
#include "gateway/gateway.h"
#include "host/text.h"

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

namespace {

bool IsAllowedOrigin(const std::string& origin, const HttpRequest& request,
                     const std::vector<std::string>& allowed) {
  if (origin == SiteOrigin(request)) return true;
  for (const std::string& other : allowed) {
    if (origin == NormalizeOrigin(other)) return true;
  }
  return false;
}

// "scheme://authority" of a URL, or "" when it has none.
std::string UrlOrigin(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  size_t end = url.find_first_of("/?#", sep + 3);
  return NormalizeOrigin(url.substr(0, end));
}

}  // namespace

bool IsCrossSiteRequest(const HttpRequest& request, const std::vector<std::string>& allowed) {
  const std::string* origin = FindHeader(request.headers, "Origin");
  if (origin != nullptr) {
    std::string normalized = NormalizeOrigin(*origin);
    if (normalized.empty()) return true;  // "null" and anything unreadable
    // The allowed list decides here, before Sec-Fetch-Site is read: a browser labels a request
    // from an allowed other site "cross-site", and the test below would refuse it.
    if (normalized != SiteOrigin(request)) return !IsAllowedOrigin(normalized, request, allowed);
  }
  const std::string* fetch_site = FindHeader(request.headers, "Sec-Fetch-Site");
  if (fetch_site != nullptr) {
    // A sibling subdomain ("same-site") is another origin all the same.
    std::string_view site = TrimBlanks(*fetch_site);
    return !EqualsNoCase(site, "same-origin") && !EqualsNoCase(site, "none");
  }
  // An Origin that gets this far equals the site's own, so the Referer has no say.
  if (origin != nullptr) return false;
  const std::string* referer = FindHeader(request.headers, "Referer");
  if (referer == nullptr || TrimBlanks(*referer).empty()) return false;
  std::string from = UrlOrigin(TrimBlanks(*referer));
  return from.empty() || !IsAllowedOrigin(from, request, allowed);
}

bool DataFileChangesData(const std::string& data_file) {
  try {
    CgiData data;
    ReadFormFields(IniFile::Load(data_file), &data);
    return RequestChangesData(data.form);
  } catch (const GatewayError&) {
    return true;  // the gateway would fail on it too; refusing costs nothing
  }
}

}  // namespace host
}  // namespace veltro
