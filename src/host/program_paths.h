// Where the host programs find the gateway, and the gateway's URL path.
#ifndef VELTRO_HOST_PROGRAM_PATHS_H_
#define VELTRO_HOST_PROGRAM_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

namespace veltro {
namespace host {

// The `veltro` beside the running program.
std::string VeltroBesideThisProgram();

// The URL path of the gateway that the VELTRONAME line of a gateway
// settings text names (a full URL or a path; its query is dropped), or ""
// when there is none.
std::string GatewayUrlPath(std::string_view settings_text);

// The origins in a blank- or comma-separated list.
std::vector<std::string> SplitOriginList(std::string_view text);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_PROGRAM_PATHS_H_
