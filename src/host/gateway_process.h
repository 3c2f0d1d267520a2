// Running the gateway program once, with a time limit.
#ifndef VELTRO_HOST_GATEWAY_PROCESS_H_
#define VELTRO_HOST_GATEWAY_PROCESS_H_

#include <sys/types.h>

#include <string>

namespace veltro {
namespace host {

// kCrashed: a warm worker died of a signal or an error exit mid-request.
enum class RunResult { kFinished, kTimedOut, kCancelled, kNotStarted, kCrashed };

// Starts `program` with the one argument `argument` as RunGatewayProgram
// does, and gives its process number, which is also its group's, or -1
// when it cannot be started. When `control_fd` is not -1 the program gets it
// as its descriptor 3. Nothing else of the host's descriptors goes on.
pid_t StartGatewayProgram(const std::string& program, const std::string& argument, int control_fd);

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
