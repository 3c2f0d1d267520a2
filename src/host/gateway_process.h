// Running the gateway program once, with a time limit.
#ifndef VELTRO_HOST_GATEWAY_PROCESS_H_
#define VELTRO_HOST_GATEWAY_PROCESS_H_

#include <string>

namespace veltro {
namespace host {

enum class RunResult { kFinished, kTimedOut, kCancelled, kNotStarted };

// Runs `program` with the one argument `data_file`, without a shell, in the
// program's own folder, with standard input and output on /dev/null, a
// small fixed environment and a process group of its own. Waits at most
// `limit_seconds`; past that the whole group is killed and kTimedOut given.
// When `cancel_fd` (if not -1) becomes readable first, the group is killed
// and kCancelled given.
RunResult RunGatewayProgram(const std::string& program, const std::string& data_file,
                            int limit_seconds, int cancel_fd = -1);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_GATEWAY_PROCESS_H_
