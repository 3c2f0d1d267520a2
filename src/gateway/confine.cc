/*
 * Works out which files, folders and ports a request or a whole site has to reach, and turns that
 * into the rules the process is confined by. ConfineRequest goes from ReachOfRequest through
 * GatewayRules to Confine and then checks the result. ConfineWorker goes through ReachOfSite and
 * SiteRules and hands its result back unchecked. Given an earlier result, ConfineRequest confines
 * nothing anew but still checks it. The reach is gathered before confining, as that itself looks
 * at settings, folders and link files.
 */
#include "gateway/confine.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/ascii_case.h"
#include "base/text.h"
#include "db/postgres/pg_link.h"
#include "gateway/gateway.h"
#include "platform/platform.h"

namespace veltro {
namespace {

constexpr uint16_t kPostgresPort = 5432;
// How deep and how far a site's linked databases are looked for.
constexpr int kSiteScanDepth = 4;
// The bounds keep a large data tree from holding up the scan; a link beyond them adds no ports.
constexpr int kSiteScanEntries = 20000;

// Gives /a for /a/b, / for /a, and . for a name with no slash.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr char kSwitchedOff[] = "switched off by VELTRO_NO_CONFINEMENT";

// Where a host makes its request folders: the parent of the folder that
// holds a request's data file. A folder at the top is its own root, and the
// whole file system never is one.
std::string RequestRootOf(const std::string& data_path) {
  // /var/req/17/in.dat gives /var/req, /tmp/in.dat gives /tmp, and /in.dat gives no root.
  const std::string folder = FolderOf(data_path);
  if (folder == "/") return std::string();
  const std::string parent = FolderOf(folder);
  return parent == "/" || parent == "." ? folder : parent;
}

// strtol gives 0 for text that is no number, so a PGPORT that is unset, not numeric or out of
// range (70000, say) falls back to the standard port.
uint16_t DefaultPostgresPort() {
  const char* port = std::getenv("PGPORT");
  const long value = port == nullptr ? 0 : std::strtol(port, nullptr, 10);
  return value > 0 && value < 65536 ? static_cast<uint16_t>(value) : kPostgresPort;
}

// Adds the port of each "host[:port]" item of `list`, cut at commas.
void AddAuthorityPorts(std::string_view list, std::vector<uint16_t>* ports) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    // An IPv6 host has colons inside its brackets: [::1] names no port, while in [::1]:5434 the
    // last colon follows the bracket and gives 5434.
    const size_t bracket = item.rfind(']');
    const size_t colon = item.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      const long port = std::strtol(std::string(item.substr(colon + 1)).c_str(), nullptr, 10);
      if (port > 0 && port < 65536) ports->push_back(static_cast<uint16_t>(port));
    }
    start = end + 1;
  }
}

// Takes bare port numbers cut at commas, as in 5433,5434. An empty item reads as 0 and is passed
// over.
void AddValuePorts(std::string_view list, std::vector<uint16_t>* ports) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const long port =
        std::strtol(std::string(list.substr(start, end - start)).c_str(), nullptr, 10);
    if (port > 0 && port < 65536) ports->push_back(static_cast<uint16_t>(port));
    start = end + 1;
  }
}

bool IsLinkFile(const std::string& path, std::string* uri) {
  return db::DatabaseFileKindOf(path, uri) == db::DatabaseFileKind::kLink;
}

// SQLite's temporary files (large sorts, statement journals) go into the
// request's own folder, which the confinement leaves writable.
void UseScratchFolder(const std::string& folder) {
  // SQLite requires this global to be null or memory from its own allocator, hence
  // sqlite3_mprintf. The old value is freed because a later request may set it again.
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = folder.empty() ? nullptr : sqlite3_mprintf("%s", folder.c_str());
}

void SayOnce(const ConfinementResult& result) {
  // Lasts as long as the process, so one that serves many requests reports once.
  static bool said = false;
  if (said || result.problem.empty()) return;
  said = true;
  std::fprintf(stderr, "veltro: confinement %s: %s\n", result.Whole() ? "partial" : "off",
               result.problem.c_str());
}

}  // namespace

// With PGPORT unset, the authority me@db1:5433,db2 and the query port=5434 give 5432, 5433 and
// 5434. The default is put in first because a host may name no port; repeated ports are kept.
std::vector<uint16_t> LinkPorts(const std::string& uri) {
  std::vector<uint16_t> ports{DefaultPostgresPort()};
  std::string_view rest = uri;
  rest.remove_prefix(std::min(rest.size(), rest.find("://") + 3));
  const size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  // The user part is dropped, as the colon before a password would otherwise be taken for a
  // port's.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  AddAuthorityPorts(authority, &ports);
  const size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    std::string_view params = rest.substr(query + 1);
    size_t start = 0;
    while (start < params.size()) {
      size_t end = params.find('&', start);
      if (end == std::string_view::npos) end = params.size();
      std::string_view param = params.substr(start, end - start);
      if (param.substr(0, 5) == "port=") AddValuePorts(param.substr(5), &ports);
      start = end + 1;
    }
  }
  return ports;
}

GatewayReach ReachOfRequest(const Request& request, const std::string& data_path,
                            const std::string& settings_path) {
  GatewayReach reach;
  reach.settings_file = settings_path;
  reach.data_file = data_path;
  reach.output_file = request.cgi.request.OutputFile;
  reach.scratch_folder = FolderOf(reach.output_file);
  // Never the whole file system.
  if (reach.scratch_folder == "/") reach.scratch_folder.clear();
  const RequestParameters& p = request.params;
  // Only the file paths and the scratch folder are filled in by now; the later fields keep their
  // defaults.
  if (p.DBNAME == "NA") return reach;  // the database list, which is not served

  const std::string action = request.Field("DBACTION");
  const bool submit = p.ACTION == "SubmitExternalQuery";
  // A submitted change counts as mail when DBACTION is SendMail and as a record change otherwise;
  // other requests only read.
  if (submit && RequestChangesData(request.cgi.form)) {
    reach.action = action == "SendMail" ? GatewayAction::kMail : GatewayAction::kRecords;
  } else {
    reach.action = GatewayAction::kRead;
  }
  if (reach.action == GatewayAction::kMail) {
    const long port = std::strtol(request.gateway.SMTPPORT.c_str(), nullptr, 10);
    if (port > 0 && port < 65536) reach.smtp_port = static_cast<uint16_t>(port);
  }
  // Joined as they stand, so DatabaseRoot has to bring its own closing slash.
  const std::string folder = p.DatabaseRoot + p.DBNAME;
  reach.database_folder = ResolveFileName(folder);
  struct stat info;
  // Found with its letter case ignored: the engines list the root again.
  if (stat(folder.c_str(), &info) != 0) reach.database_root = p.DatabaseRoot;
  reach.loads_libraries = p.DBTYPE == "FoxPro 2.6";
  std::string uri;
  // Tested after loads_libraries, so a FoxPro folder is not probed for an .MDB file.
  if (!reach.loads_libraries && IsLinkFile(reach.database_folder + "/" + p.DBNAME + ".MDB", &uri)) {
    reach.linked_database = true;
    reach.database_ports = LinkPorts(uri);
  }
  // FoxPro tables are read only; a link's server keeps its own files.
  reach.read_only_folder = reach.loads_libraries || reach.linked_database;
  return reach;
}

SiteReach ReachOfSite(const std::string& settings_path, const std::string& request_root) {
  SiteReach reach;
  reach.settings_file = settings_path;
  reach.request_root = request_root;
  reach.sound_players = SoundPlayerPrograms();
  GatewaySettings settings;
  try {
    settings = ReadGatewaySettings(settings_path);
  } catch (const GatewayError&) {
    // Every request ends in 9010 then, which needs nothing of the site.
  }
  // The gateway runs in its own folder, which a relative root starts from.
  reach.data_root = SlashPath(settings.DBDATAROOT);
  if (reach.data_root.empty() || reach.data_root[0] != '/') {
    // With the settings file in /srv/gw, the root "data" becomes /srv/gw/data.
    reach.data_root = FolderOf(settings_path) + "/" + reach.data_root;
  }
  const long port = std::strtol(settings.SMTPPORT.c_str(), nullptr, 10);
  // No single request is in view here, so the mail port is included whenever a host and a valid
  // port are set.
  if (!settings.SMTPHOST.empty() && port > 0 && port < 65536) {
    reach.smtp_port = static_cast<uint16_t>(port);
  }
  namespace fs = std::filesystem;
  // With an error_code the iterator does not throw: a root that cannot be opened leaves `it` at
  // the end, and no links are found.
  std::error_code error;
  fs::recursive_directory_iterator it(reach.data_root, error), end;
  for (int seen = 0; !error && it != end && seen < kSiteScanEntries; it.increment(error), ++seen) {
    // Entries directly in the root have depth 0, so a/b/c/d/x.mdb, at depth 4, is still seen, but
    // a folder at depth 4 is not entered.
    if (it.depth() >= kSiteScanDepth) it.disable_recursion_pending();
    const fs::path& path = it->path();
    std::string uri;
    if (EqualsNoCase(path.extension().string(), ".mdb") && it->is_regular_file(error) &&
        IsLinkFile(path.string(), &uri)) {
      reach.linked_databases = true;
      for (uint16_t p : LinkPorts(uri)) reach.database_ports.push_back(p);
    }
  }
  return reach;
}

// Y, yes and 1 require it; 10, true and a blank value do not.
bool RequiresConfinement(const GatewaySettings& settings) {
  const std::string_view value = TrimWhitespace(settings.REQUIRECONFINEMENT);
  return !value.empty() && (value[0] == 'Y' || value[0] == 'y' || value == "1");
}

void CheckConfinement(const Request& request, const ConfinementResult& result) {
  if (!result.Whole() && RequiresConfinement(request.gateway)) {
    throw GatewayError(kErrConfinement, result.problem);
  }
  SayOnce(result);
}

void ConfineRequest(const Request& request, const std::string& data_path,
                    const std::string& settings_path, const ConfinementResult* confined_before) {
  ConfinementResult result;
  const GatewayReach reach = ReachOfRequest(request, data_path, settings_path);
  if (confined_before != nullptr) {
    // The scratch folder follows the request's output file, so it is set even when confinement is
    // already in place.
    UseScratchFolder(reach.scratch_folder);
    result = *confined_before;
  } else if (ConfinementSwitchedOff()) {
    result.problem = kSwitchedOff;
  } else {
    UseScratchFolder(reach.scratch_folder);
    result = Confine(GatewayRules(reach));
  }
  // Reached from all three branches, as the requirement comes from this request's own settings,
  // however the result was obtained.
  CheckConfinement(request, result);
}

ConfinementResult ConfineWorker(const std::string& settings_path,
                                const std::string& first_data_path) {
  ConfinementResult result;
  if (ConfinementSwitchedOff()) {
    result.problem = kSwitchedOff;
    return result;
  }
  // The first data path serves only to find the request root: /var/req/17/in.dat gives /var/req,
  // where a later /var/req/18 lies too.
  return Confine(SiteRules(ReachOfSite(settings_path, RequestRootOf(first_data_path))));
}

}  // namespace veltro
