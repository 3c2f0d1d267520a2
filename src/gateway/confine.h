// The gateway's confinement: once a request's settings, database and
// action are known, its process keeps only what that request needs
// (platform/confinement.h holds the rules). A warm worker, which serves a
// site's requests one after another, is confined once, to what any of them
// may need.
#ifndef VELTRO_GATEWAY_CONFINE_H_
#define VELTRO_GATEWAY_CONFINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "request/request.h"

namespace veltro {

// What the run of `request` on the data file `data_path` reaches.
// REQUIRES: request.gateway, request.params and the output file read.
GatewayReach ReachOfRequest(const Request& request, const std::string& data_path,
                            const std::string& settings_path);

// What any request under the gateway settings at `settings_path` may reach,
// with request folders made under `request_root`. Reads the settings file
// and looks for linked databases beneath DBDATAROOT.
SiteReach ReachOfSite(const std::string& settings_path, const std::string& request_root);

// The TCP ports of the servers a libpq connection URI names (5432, or
// PGPORT, for a host named without one).
std::vector<uint16_t> LinkPorts(const std::string& uri);

// Confines this process to `request`'s reach and points SQLite's scratch
// files at the request's folder; with `confined_before` (a warm worker's own
// confinement) only the latter. Throws 9022 when the confinement is not
// whole and the settings require it; otherwise a missing part is said once
// on standard error.
void ConfineRequest(const Request& request, const std::string& data_path,
                    const std::string& settings_path,
                    const ConfinementResult* confined_before = nullptr);

// Confines a warm worker, once, to what any request of its site may need,
// its request folders being made where the folder of its first request's
// data file `first_data_path` is. Landlock cannot be widened again, so
// each request only checks this result against its own settings.
ConfinementResult ConfineWorker(const std::string& settings_path,
                                const std::string& first_data_path);

// For a process confined before (a warm worker): says a missing part once,
// or throws 9022 when `request`'s settings require a whole confinement.
void CheckConfinement(const Request& request, const ConfinementResult& result);

// True when the settings ask that a run without whole confinement ends in 9022.
bool RequiresConfinement(const GatewaySettings& settings);

}  // namespace veltro

#endif  // VELTRO_GATEWAY_CONFINE_H_
