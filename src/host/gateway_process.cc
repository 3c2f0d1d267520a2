#include "host/gateway_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace veltro {
namespace host {
namespace {

// The client's headers reach the CGI program as variables; none of them,
// nor anything else of the server's environment, is handed on.
const char* const kPassedVariables[] = {"LANG",        "LC_ALL", "LC_CTYPE",     "LC_TIME",
                                        "LC_MESSAGES", "TZ",     "ASAN_OPTIONS", "UBSAN_OPTIONS"};

std::vector<std::string> GatewayEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const char* name : kPassedVariables) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

enum class Wait { kExited, kDeadline, kCancelled };

// Waits for the child through a pidfd, or by polling where the kernel has
// none, and for `cancel_fd` beside it.
Wait WaitForChild(pid_t pid, std::chrono::steady_clock::time_point deadline, int cancel_fd) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int timeout = pidfd >= 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 5;
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[1].revents & POLLIN)) {
      if (pidfd >= 0) close(pidfd);
      return Wait::kCancelled;
    }
    bool exited = n > 0 && (fds[0].revents & POLLIN);
    if (pidfd < 0) {
      siginfo_t info{};
      exited = waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    if (exited) {
      if (pidfd >= 0) close(pidfd);
      return Wait::kExited;
    }
  }
  if (pidfd >= 0) close(pidfd);
  return Wait::kDeadline;
}

}  // namespace

RunResult RunGatewayProgram(const std::string& program, const std::string& data_file,
                            int limit_seconds, int cancel_fd) {
  std::string folder = program.substr(0, program.rfind('/') + 1);
  if (folder.empty()) folder = ".";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attr, &signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &signals);

  std::vector<std::string> env = GatewayEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_copy = program, data_copy = data_file;
  char* argv[] = {program_copy.data(), data_copy.data(), nullptr};

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return RunResult::kNotStarted;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  const Wait outcome = WaitForChild(pid, deadline, cancel_fd);
  if (outcome != Wait::kExited) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  switch (outcome) {
    case Wait::kExited:
      return RunResult::kFinished;
    case Wait::kDeadline:
      return RunResult::kTimedOut;
    case Wait::kCancelled:
      return RunResult::kCancelled;
  }
  return RunResult::kFinished;
}

}  // namespace host
}  // namespace veltro
