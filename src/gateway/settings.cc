// The gateway's and the database's settings files and the request parameters.
#include <cctype>
#include <cstdint>

#include "base/ascii_case.h"
#include "db/engines/engines.h"
#include "gateway/gateway.h"
#include "platform/platform.h"

namespace veltro {
namespace {

// Only the first "=" splits, so "KEY=a=b" gives "a=b"; blanks around the value are kept.
std::string AfterFirstEquals(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(eq + 1);
}

// True for a leading slash or backslash, a drive such as "C:", or any whole segment "..". "a/../b"
// and "a\.." are caught, while "a..b" is an ordinary name.
bool IsAbsoluteOrClimbing(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return true;
  }
  size_t start = 0;
  // `start` may equal the size, after a trailing slash: compare then sees an empty segment. One
  // further would make compare throw, hence the bound.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// "/opt/veltro.cgi" gives "/opt/veltro.ini", and a bare "veltro" gives "./veltro.ini".
std::string GatewaySettingsPath(const std::string& executable_path) {
  size_t slash = executable_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : executable_path.substr(0, slash);
  std::string name =
      slash == std::string::npos ? executable_path : executable_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A dot at the very start belongs to the name and is not taken for an extension.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return folder + "/" + name + ".ini";
}

GatewaySettings ParseGatewaySettings(const std::vector<std::string>& lines) {
  GatewaySettings s;
  // The pointers lead into the local `s`, so the table is only good within this call. A new
  // setting needs its entry here to be read at all.
  const std::pair<std::string_view, std::string*> keys[] = {
      {"VELTRONAME", &s.VELTRONAME},
      {"VELTROPATH", &s.VELTROPATH},
      {"VELTROLOGO", &s.VELTROLOGO},
      {"VELTROICON", &s.VELTROICON},
      {"DBDATAROOT", &s.DBDATAROOT},
      {"SMTPHOST", &s.SMTPHOST},
      {"SMTPPORT", &s.SMTPPORT},
      {"MAXOUTPUTBYTES", &s.MAXOUTPUTBYTES},
      {"MAXCPUSECONDS", &s.MAXCPUSECONDS},
      {"VELTROSTYLE", &s.VELTROSTYLE},
      {"REQUIRECONFINEMENT", &s.REQUIRECONFINEMENT}};
  for (const std::string& line : lines) {
    for (const auto& [key, field] : keys) {
      // The search goes on after a match, so a line that holds two key names sets both fields.
      if (FindNoCase(line, key) != std::string_view::npos) *field = AfterFirstEquals(line);
    }
  }
  return s;
}

uint64_t BoundSetting(const std::string& value, uint64_t fallback) {
  size_t start = value.find_first_not_of(" \t");
  size_t end = value.find_last_not_of(" \t");
  if (start == std::string::npos) return fallback;
  uint64_t number = 0;
  for (size_t i = start; i <= end; ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return fallback;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the number stops at UINT64_MAX instead of wrapping to a small
    // bound. With 1844674407370955161 so far, a digit 5 still fits exactly and a 6 gives
    // UINT64_MAX. The loop runs on after that, so a later non-digit still yields the fallback.
    number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
  }
  return number == 0 ? fallback : number;
}

GatewaySettings ReadGatewaySettings(const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadTextLines(ResolveFileName(path), &lines)) throw GatewayError(kErrGatewayIni, path);
  return ParseGatewaySettings(lines);
}

RequestParameters ReadRequestParameters(const FormFieldTable& form,
                                        const GatewaySettings& settings) {
  RequestParameters p;
  p.ACTION = FormFieldValue(form, "ACTION");
  if (p.ACTION == kNotFound) throw GatewayError(kErrAction);
  p.DBPATH = FormFieldValue(form, "DBPATH");
  if (p.DBPATH == kNotFound || IsAbsoluteOrClimbing(p.DBPATH)) throw GatewayError(kErrDbPath);
  // Must follow the check above: DBPATH is simply appended, and only a path that neither starts at
  // a root nor climbs stays beneath DBDATAROOT.
  p.DatabaseRoot = SlashPath(settings.DBDATAROOT) + SlashPath(p.DBPATH);
  p.DBTYPE = FormFieldValue(form, "DBTYPE");
  if (!db::HasEngine(p.DBTYPE)) throw GatewayError(kErrDbType);
  p.DBNAME = FormFieldValue(form, "DBNAME");
  // Only what could leave DatabaseRoot is refused here; an empty name or "."
  // stays inside it and is left to the settings file (9004).
  if (p.DBNAME == kNotFound || p.DBNAME == ".." ||
      p.DBNAME.find_first_of("/\\:") != std::string::npos) {
    throw GatewayError(kErrDbName);
  }
  return p;
}

DatabaseSettings ParseDatabaseSettings(const std::vector<std::string>& lines) {
  DatabaseSettings s;
  for (const std::string& line : lines) {
    // Kept quirk: a key counts wherever it stands in a line (and "Online" anywhere in the Status
    // line); stored settings files rely on it.
    auto has = [&](std::string_view key) {
      return FindNoCase(line, key) != std::string_view::npos;
    };
    // Any "1" in the line switches a flag on, so "=1" and "=10" both do, while "=Yes" switches it
    // off.
    const bool one = line.find('1') != std::string::npos;
    if (has("DBName")) s.DBName = AfterFirstEquals(line);
    if (has("DBAName")) s.DBAName = AfterFirstEquals(line);
    if (has("PublicAccess")) s.PublicAccess = one;
    // Unlike the key, the word is matched in its exact case: "Status=online" leaves the database
    // off-line.
    if (has("Status")) s.Status = line.find("Online") != std::string::npos;
    if (has("TabularReportAllowed")) s.TabularReportAllowed = one;
    if (has("InternalQueryAllowed")) s.InternalQueryAllowed = one;
    if (has("RecordAddAllowed")) s.RecordAddAllowed = one;
    if (has("RecordDeleteAllowed")) s.RecordDeleteAllowed = one;
    if (has("RecordEditAllowed")) s.RecordEditAllowed = one;
    if (has("DBAccessBeep")) s.DBAccessBeep = one;
    if (has("WaveName")) s.WaveName = AfterFirstEquals(line);
  }
  return s;
}

DatabaseSettings ReadDatabaseSettings(const std::string& database_root,
                                      const std::string& database_name) {
  std::vector<std::string> lines;
  // No slash is put after the root, so it must end in one: "/data/" and "shop" give
  // "/data/shop/shop.ini".
  std::string path = database_root + database_name + "/" + database_name + ".ini";
  if (!ReadTextLines(ResolveFileName(path), &lines)) {
    throw GatewayError(kErrDatabaseIni).WithLogDetail(path);
  }
  return ParseDatabaseSettings(lines);
}

}  // namespace veltro
