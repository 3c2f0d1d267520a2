// The hosts' confinement: a host keeps the site's pages, its request
// folders, the gateway program it starts and its listening port, and what
// the gateways it starts may need (their confinement can only narrow its
// own). Called from a host's main once its socket is open and before it
// starts a thread: Landlock binds the threads that exist.
#ifndef VELTRO_PROGRAMS_HOST_CONFINEMENT_H_
#define VELTRO_PROGRAMS_HOST_CONFINEMENT_H_

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "gateway/confine.h"
#include "gateway/gateway.h"
#include "platform/confinement.h"

namespace veltro {

// Confines the host `program` that starts `veltro`, serves `site` ("" for
// none), makes its request folders under `request_root`, reads `read_files`
// and listens on TCP `listen_port` (-1 for none) or on the Unix socket
// `socket_file`, which it removes as it ends. What the kernel lacks is said
// on standard error; the host runs on. A gateway program that is a script
// (a wrapper, a test's stand-in) may run anything: files and TCP are then
// left open and only the system call filter holds.
inline void ConfineHost(const char* program, const std::string& veltro, const std::string& site,
                        const std::string& request_root, std::vector<std::string> read_files,
                        int listen_port, const std::string& socket_file = std::string()) {
  if (ConfinementSwitchedOff()) {
    std::fprintf(stderr, "%s: confinement off: switched off by VELTRO_NO_CONFINEMENT\n", program);
    return;
  }
  std::string problem;
  try {
    HostReach reach;
    reach.site = ReachOfSite(GatewaySettingsPath(veltro), request_root);
    reach.site_folder = site;
    reach.gateway_program = veltro;
    reach.read_files = std::move(read_files);
    reach.listen_port = listen_port;
    reach.socket_file = socket_file;
    problem = Confine(HostRules(reach)).problem;
  } catch (const std::exception& e) {
    // Memory ran out: the host still answers, as it would have.
    problem = e.what();
  }
  if (!problem.empty()) std::fprintf(stderr, "%s: confinement: %s\n", program, problem.c_str());
}

}  // namespace veltro

#endif  // VELTRO_PROGRAMS_HOST_CONFINEMENT_H_
