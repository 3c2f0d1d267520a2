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
#include <thread>
#include <vector>

namespace veltro {
namespace host {
namespace {

// The client's headers reach the CGI program as variables; none of them,
// nor anything else of the server's environment, is handed on.
const char* const kPassedVariables[] = {"LANG",        "LC_ALL",       "LC_CTYPE",
                                        "LC_TIME",     "LC_MESSAGES",  "TZ",
                                        "ASAN_OPTIONS", "UBSAN_OPTIONS"};

std::vector<std::string> GatewayEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const char* name : kPassedVariables) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

bool WaitWithPidfd(pid_t pid, std::chrono::steady_clock::time_point deadline,
                   bool* finished) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *finished = false;
      break;
    }
    pollfd p{pidfd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (n > 0) {
      *finished = true;
      break;
    }
    if (n < 0 && errno != EINTR) {
      *finished = false;
      break;
    }
  }
  close(pidfd);
  return true;
}

void WaitPolling(pid_t pid, std::chrono::steady_clock::time_point deadline, bool* finished) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      *finished = true;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *finished = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

RunResult RunGatewayProgram(const std::string& program, const std::string& data_file,
                            int limit_seconds) {
  std::string folder = program.substr(0, program.rfind('/') + 1);
  if (folder.empty()) folder = ".";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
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
  bool finished = false;
  if (!WaitWithPidfd(pid, deadline, &finished)) WaitPolling(pid, deadline, &finished);
  if (!finished) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return finished ? RunResult::kFinished : RunResult::kTimedOut;
}

}  // namespace host
}  // namespace veltro
