/*
 * Builds the text of a data file, bracketed sections of key=value lines, from a request. Three
 * functions turn the request into lists of entries: the fixed CGI variables, the accepted media
 * types and the remaining headers. DataFileText() then writes whatever sections the caller has put
 * together. Header values pass through OneLine() while the lists are built, and DataFileText()
 * still refuses an entry that would break its line.
 */
#include "host/data_file.h"

#include <ctime>
#include <set>

#include "base/ascii_case.h"
#include "base/gateway_error.h"
#include "host/form_sections.h"
#include "host/text.h"

namespace veltro {
namespace host {
namespace {

// Headers that have a "CGI" variable or "Accept" section of their own, and
// the credentials that never go into the file.
const char* const kHeadersNotExtra[] = {"Accept",         "User-Agent",    "Referer",
                                        "From",           "Range",         "Content-Type",
                                        "Content-Length", "Authorization", "Proxy-Authorization"};

// An absent header adds no entry, while plain fields such as "Query String" are written even when
// empty.
void AddHeaderVariable(const HttpRequest& request, const char* header, const char* key,
                       HeaderList* out) {
  if (const std::string* value = FindHeader(request.headers, header)) {
    out->emplace_back(key, OneLine(*value));
  }
}

}  // namespace

HeaderList CgiVariables(const HttpRequest& r) {
  HeaderList v;
  auto add = [&v](const char* key, const std::string& value) {
    v.emplace_back(key, OneLine(value));
  };
  add("Request Protocol", r.protocol);
  add("Request Method", r.method);
  add("Executable Path", r.script_path);
  add("Logical Path", r.path_info);
  add("Physical Path", r.physical_path);
  add("Query String", r.query_string);
  AddHeaderVariable(r, "Range", "Request Range", &v);
  AddHeaderVariable(r, "Referer", "Referer", &v);
  AddHeaderVariable(r, "From", "From", &v);
  AddHeaderVariable(r, "User-Agent", "User Agent", &v);
  AddHeaderVariable(r, "Content-Type", "Content Type", &v);
  add("Content Length", std::to_string(r.body.size()));
  const std::string* connection = FindHeader(r.headers, "Connection");
  // HTTP/1.1 keeps the connection unless the header says "close"; any other protocol value counts
  // as closing unless it says "keep-alive".
  bool keep_alive = r.protocol == "HTTP/1.1"
                        ? !(connection && EqualsNoCase(TrimBlanks(*connection), "close"))
                        : (connection && EqualsNoCase(TrimBlanks(*connection), "keep-alive"));
  add("Request Keep-Alive", keep_alive ? "Yes" : "No");
  add("Server Software", r.server_software);
  add("Server Name", r.server_name);
  // A negative port stands for one that is not known, and its entry is left out.
  if (r.server_port >= 0) add("Server Port", std::to_string(r.server_port));
  add("Server Admin", r.server_admin);
  add("CGI Version", "CGI/1.3a WIN");
  add("Remote Host", r.remote_host.empty() ? r.remote_address : r.remote_host);
  add("Remote Address", r.remote_address);
  // The four entries come together or not at all; the password among them may be empty.
  if (!r.auth_user.empty()) {
    add("Authentication Method", r.auth_method);
    add("Authentication Realm", r.auth_realm);
    add("Authenticated Username", r.auth_user);
    add("Authenticated Password", r.auth_password);
  }
  return v;
}

HeaderList AcceptEntries(const HttpRequest& request) {
  HeaderList entries;
  std::set<std::string> seen;
  for (const auto& [name, value] : request.headers) {
    if (!EqualsNoCase(name, "Accept")) continue;
    // "text/html;q=0.8, image/png" gives the entry text/html with the value "q=0.8" and image/png
    // with the value "Yes".
    for (std::string_view item : SplitOn(value, ",")) {
      size_t semicolon = item.find(';');
      std::string media(TrimBlanks(item.substr(0, semicolon)));
      std::string params = semicolon == std::string_view::npos
                               ? std::string()
                               : OneLine(TrimBlanks(item.substr(semicolon + 1)));
      // The first of a repeated type wins, whatever its case, also across several Accept headers.
      if (!IsSafeKeyName(media) || !seen.insert(AsciiLower(media)).second) continue;
      entries.emplace_back(media, params.empty() ? "Yes" : params);
    }
  }
  return entries;
}

HeaderList ExtraHeaderEntries(const HttpRequest& request) {
  HeaderList entries;
  std::set<std::string> seen;
  for (const auto& [name, value] : request.headers) {
    bool skip = !IsHttpToken(name);
    for (const char* other : kHeadersNotExtra) skip = skip || EqualsNoCase(name, other);
    // A header sent twice keeps only its first value; names are compared without case, so "X-Tag"
    // and "x-tag" are one key.
    if (skip || !seen.insert(AsciiLower(name)).second) continue;
    entries.emplace_back(name, OneLine(value));
  }
  return entries;
}

// Seconds east of UTC at this moment, so summer time is included while it applies: 3600 for one
// hour ahead.
int64_t LocalGmtOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

std::string DataFileText(const std::vector<DataFileSection>& sections) {
  std::string text;
  for (const DataFileSection& section : sections) {
    text += "[" + section.name + "]\r\n";
    for (const auto& [key, value] : section.entries) {
      // A line break in a value would let the rest of it read as an entry or section of its own;
      // the whole text is given up rather than one entry skipped.
      if (!IsSafeKeyName(key) || HasControlCharacter(value)) {
        throw GatewayError(500, "A data file entry would break its line");
      }
      text += key + "=" + value + "\r\n";
    }
  }
  return text;
}

}  // namespace host
}  // namespace veltro
