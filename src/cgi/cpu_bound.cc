// The request's bound on processor time. The kernel sends SIGXCPU when the
// soft limit is used up; a handler may make only async-signal-safe calls, so
// the error page is made when the bound is armed and laid over the output
// file with plain system calls.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgi/cgi.h"

namespace veltro {
namespace {

// Changed only while SIGXCPU is blocked.
int g_output_fd = -1;
std::string g_page;

void OnCpuLimit(int) {
  // Whatever the stream still buffers is never written: the process ends here.
  if (g_output_fd >= 0 && ftruncate(g_output_fd, 0) == 0 && lseek(g_output_fd, 0, SEEK_SET) == 0) {
    const char* next = g_page.data();
    size_t left = g_page.size();
    while (left > 0) {
      ssize_t n = write(g_output_fd, next, left);
      if (n <= 0) break;
      next += n;
      left -= static_cast<size_t>(n);
    }
  }
  _exit(0);
}

class CpuSignalBlocked {
 public:
  CpuSignalBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXCPU);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~CpuSignalBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Processor seconds the process has used so far, whole ones: a warm worker
// has served requests before this one, and the limit counts them all.
rlim_t UsedCpuSeconds() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
}

void SetSoftCpuLimit(rlim_t seconds) {
  rlimit limit;
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
  // At the hard limit the kernel kills at once; stop a second before it.
  if (limit.rlim_max != RLIM_INFINITY && seconds >= limit.rlim_max) {
    seconds = limit.rlim_max > 1 ? limit.rlim_max - 1 : limit.rlim_max;
  }
  limit.rlim_cur = seconds;
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace

void ArmCpuBound(uint64_t seconds, const OutputFile& out, const CgiRequest& request,
                 const std::tm& now_local) {
  std::string page;
  const std::string message = ErrorMessage(GatewayError(kErrCpuBound, std::to_string(seconds)));
  for (const std::string& line : ErrorPageLines(request, message, now_local)) {
    page += line;
    page += "\r\n";
  }
  CpuSignalBlocked blocked;
  g_output_fd = out.descriptor();
  g_page.swap(page);
  struct sigaction action = {};
  action.sa_handler = OnCpuLimit;
  sigfillset(&action.sa_mask);
  sigaction(SIGXCPU, &action, nullptr);
  const rlim_t used = UsedCpuSeconds();
  const rlim_t most = RLIM_INFINITY - 1 - used;
  SetSoftCpuLimit(used + (seconds < most ? static_cast<rlim_t>(seconds) : most));
}

void DisarmCpuBound() {
  CpuSignalBlocked blocked;
  g_output_fd = -1;
  // Ignoring also drops a signal that came while it was blocked.
  signal(SIGXCPU, SIG_IGN);
  rlimit limit;
  if (getrlimit(RLIMIT_CPU, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace veltro
