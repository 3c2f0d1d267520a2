// The gateway's and the database's settings readers and the request
// parameters. Input: gateway settings lines, "%%", database settings lines,
// "%%", form fields. An accepted request must never name a database outside
// DBDATAROOT.
#include <cstdlib>
#include <string>

#include "common/form_input.h"
#include "db/engines/engines.h"
#include "gateway/gateway.h"

namespace {

bool Climbs(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = veltro::fuzz::SplitParts(veltro::fuzz::InputText(data, size), 3);
  veltro::GatewaySettings gateway =
      veltro::ParseGatewaySettings(veltro::fuzz::SplitLines(parts[0]));
  if (veltro::BoundSetting(gateway.MAXOUTPUTBYTES, 1) == 0 ||
      veltro::BoundSetting(gateway.MAXCPUSECONDS, 1) == 0) {
    std::abort();
  }
  veltro::ParseDatabaseSettings(veltro::fuzz::SplitLines(parts[1]));
  veltro::FormFieldTable form = veltro::fuzz::FormFromLines(parts[2]);
  gateway.DBDATAROOT = "/srv/data/";
  veltro::RequestParameters params;
  try {
    params = veltro::ReadRequestParameters(form, gateway);
  } catch (const veltro::GatewayError&) {
    return 0;
  }
  const std::string& root = params.DatabaseRoot;
  if (root.rfind("/srv/data/", 0) != 0 || Climbs(root)) std::abort();
  const std::string& name = params.DBNAME;
  // An empty name or "." stays inside the root: no settings file, 9004 later.
  if (name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    std::abort();
  }
  if (veltro::db::MakeEngine(params.DBTYPE) == nullptr) std::abort();
  return 0;
}
