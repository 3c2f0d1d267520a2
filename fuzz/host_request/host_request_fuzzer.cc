// The web host's request side: the form decoders, the sorting of fields
// into the data file's sections, the data file written from them and read
// back by the gateway's own profile reader, the Basic login, the origin
// check, the CGI environment of veltro-cgi and the reading of the gateway's
// output. Input: query string, "%%", header lines ("Name: value"), "%%",
// body, "%%", gateway output, "%%", CGI environment lines ("NAME=value").
// What the host writes must read back as the same fields, and nothing that
// a request sends may add a field, a key or a section of its own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fuzz_input.h"
#include "host/basic_auth.h"
#include "host/cgi_environment.h"
#include "host/data_file.h"
#include "host/form_decoder.h"
#include "host/form_sections.h"
#include "host/gateway_output.h"
#include "host/host.h"
#include "host/origin_check.h"
#include "platform/ini_file.h"

namespace {

using veltro::host::HeaderList;

HeaderList HeadersFromLines(std::string_view text) {
  HeaderList headers;
  for (const std::string& line : veltro::fuzz::SplitLines(text)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    headers.emplace_back(line.substr(0, colon),
                         value == std::string::npos ? "" : line.substr(value));
  }
  return headers;
}

[[noreturn]] void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: [%.*s]\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string_view Trimmed(std::string_view text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Every entry of `written` answers its own key in `section`, and the
// section holds no other key. Header values may lose blanks at their ends,
// which the profile reader trims; form values never may.
void CheckReadBack(const veltro::IniFile& file, std::string_view section, const HeaderList& written,
                   bool exact) {
  std::vector<std::string> keys = file.Keys(section);
  if (keys.size() != written.size()) Fail("key count differs", section);
  for (size_t i = 0; i < written.size(); ++i) {
    if (keys[i] != written[i].first) Fail("key differs", keys[i]);
    const std::string* value = file.Find(section, written[i].first);
    if (value == nullptr) Fail("key not found", written[i].first);
    std::string_view expected =
        exact ? std::string_view(written[i].second) : Trimmed(written[i].second);
    if (*value != expected) Fail("value differs", *value);
  }
}

void CheckDataFile(const veltro::host::HttpRequest& request) {
  const std::string* type = veltro::host::FindHeader(request.headers, "Content-Type");
  veltro::host::FormSections form;
  try {
    form = veltro::host::ArrangeFormFields(veltro::host::DecodeFormFields(
        request.query_string, type ? *type : std::string(), request.body));
  } catch (const veltro::GatewayError& error) {
    if (error.number() != 400) std::abort();
    return;
  }
  HeaderList external;
  for (const auto& [name, value] : form.external) {
    if (!veltro::host::NeedsExternalFile(value)) std::abort();
    external.emplace_back(name, "field 0");
  }
  for (const auto& [name, value] : form.literal) {
    if (veltro::host::NeedsExternalFile(value)) std::abort();
  }
  std::vector<veltro::host::DataFileSection> sections = {
      {"CGI", veltro::host::CgiVariables(request)},
      {"Accept", veltro::host::AcceptEntries(request)},
      {"Extra Headers", veltro::host::ExtraHeaderEntries(request)},
      {"Form Literal", form.literal},
      {"Form External", external}};
  std::string text;
  try {
    text = veltro::host::DataFileText(sections);
  } catch (const veltro::GatewayError&) {
    std::abort();  // the host's own sections must always be writable
  }
  veltro::IniFile file = veltro::IniFile::Parse(text);
  CheckReadBack(file, "Form Literal", form.literal, true);
  CheckReadBack(file, "Form External", external, true);
  CheckReadBack(file, "Extra Headers", sections[2].entries, false);
}

// A password reaches the data file only with the login the server checked.
void CheckCgiEnvironment(std::string_view text) {
  veltro::host::Environment env;
  for (const std::string& line : veltro::fuzz::SplitLines(text)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  veltro::host::HttpRequest request = veltro::host::CgiEnvironmentRequest(env);
  if (!request.auth_password.empty() && request.auth_user.empty()) Fail("password", "");
  if (request.auth_user != (env.count("REMOTE_USER") ? env["REMOTE_USER"] : "")) {
    Fail("login differs", request.auth_user);
  }
  try {
    if (veltro::host::CgiContentLength(env) > veltro::host::kMaxBodyBytes) Fail("length", "");
  } catch (const veltro::GatewayError& error) {
    if (error.number() != 400 && error.number() != 413) std::abort();
  }
  CheckDataFile(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = veltro::fuzz::SplitParts(veltro::fuzz::InputText(data, size), 5);
  veltro::host::HttpRequest request;
  request.method = "POST";
  request.protocol = "HTTP/1.1";
  request.script_path = "/cgi-bin/veltro";
  request.query_string = std::string(parts[0]);
  request.headers = HeadersFromLines(parts[1]);
  request.body = std::string(parts[2]);
  request.server_name = "127.0.0.1";
  request.server_port = 8080;
  request.remote_address = "127.0.0.1";
  CheckDataFile(request);

  if (const std::string* auth = veltro::host::FindHeader(request.headers, "Authorization")) {
    veltro::host::BasicCredentials login;
    if (veltro::host::DecodeBasicCredentials(*auth, &login) && login.user.empty()) std::abort();
  }
  veltro::host::IsCrossSiteRequest(request, {"http://localhost:8080"});
  veltro::host::SiteOrigin(request);
  try {
    veltro::host::MultipartBoundary(parts[0]);
  } catch (const veltro::GatewayError& error) {
    // Its contract promises "" for a bad boundary; an unterminated quoted
    // parameter throws 400 instead, which every caller turns into a 400 too.
    if (error.number() != 400) std::abort();
  }

  CheckCgiEnvironment(parts[4]);

  try {
    veltro::host::ParseGatewayOutput(parts[3]);
  } catch (const veltro::GatewayError& error) {
    if (error.number() != 502) std::abort();
  }
  return 0;
}
