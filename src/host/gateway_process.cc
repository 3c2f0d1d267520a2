#include "host/gateway_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Starts the child. Between fork and exec it makes system calls only: the
// host has other threads, whose locks the copy may hold. Gives -1 when the
// program cannot be started.
pid_t Spawn(const std::string& program, const std::string& folder, char* const argv[],
            char* const envp[], int control_fd = -1) {
  int report[2];  // the child's exec failure, if any; closed by a good exec
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Dies with the host, which is the thread that waits for it. A host that
    // died before the call has already made the child an orphan.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    setpgid(0, 0);
    // A worker's channel to the host is descriptor 3, the report the next.
    const int report_fd = control_fd >= 0 ? 4 : 3;
    int high_report = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    int high_control = control_fd >= 0 ? fcntl(control_fd, F_DUPFD, 10) : -1;
    if (high_report < 0 || (control_fd >= 0 && (high_control < 0 || dup2(high_control, 3) != 3))) {
      _exit(127);
    }
    int fd = dup3(high_report, report_fd, O_CLOEXEC);
    int null_in = open("/dev/null", O_RDONLY);
    int null_out = open("/dev/null", O_WRONLY);
    if (fd != report_fd || null_in < 0 || null_out < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
        dup2(null_out, STDOUT_FILENO) < 0) {
      _exit(127);
    }
    // The host's sockets, request files and the rest are no business of the
    // gateway: only standard input, output and error (and a worker's
    // channel) go on.
    const unsigned first_closed = static_cast<unsigned>(report_fd) + 1;
    if (syscall(SYS_close_range, first_closed, ~0U, 0U) != 0) {
      for (int other = static_cast<int>(first_closed); other < 65536; ++other) close(other);
    }
    sigset_t none;
    sigemptyset(&none);
    for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = chdir(folder.c_str()) == 0 ? 0 : errno;
    if (error == 0) {
      execve(program.c_str(), argv, envp);
      error = errno;
    }
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

}  // namespace

pid_t StartGatewayProgram(const std::string& program, const std::string& argument, int control_fd) {
  std::string folder = program.substr(0, program.rfind('/') + 1);
  if (folder.empty()) folder = ".";
  std::vector<std::string> env = GatewayEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_copy = program, argument_copy = argument;
  char* argv[] = {program_copy.data(), argument_copy.data(), nullptr};
  return Spawn(program, folder, argv, envp.data(), control_fd);
}

RunResult RunGatewayProgram(const std::string& program, const std::string& data_file,
                            int limit_seconds, int cancel_fd) {
  const pid_t pid = StartGatewayProgram(program, data_file, -1);
  if (pid < 0) return RunResult::kNotStarted;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  const Wait outcome = WaitForChild(pid, deadline, cancel_fd);
  if (outcome != Wait::kExited) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  switch (outcome) {
    case Wait::kExited: return RunResult::kFinished;
    case Wait::kDeadline: return RunResult::kTimedOut;
    case Wait::kCancelled: return RunResult::kCancelled;
  }
  return RunResult::kFinished;
}

}  // namespace host
}  // namespace veltro
