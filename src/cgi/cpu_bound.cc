// The request's bound on processor time. The kernel sends SIGXCPU when the
// soft limit is used up; a handler may make only async-signal-safe calls, so
// the error page is made when the bound is armed and laid over the output
// file with plain system calls.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "cgi/cgi.h"

namespace veltro {
namespace {

// The handler acts only while armed; between requests it returns at once, so
// neither arming nor lifting has to block the signal or set it again.
volatile sig_atomic_t g_armed = 0;
int g_output_fd = -1;
std::string g_page;
bool g_handler_set = false;
bool g_armed_before = false;
rlim_t g_hard_limit = RLIM_INFINITY;

void OnCpuLimit(int) {
  if (!g_armed) return;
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

// Processor seconds the process has used so far, whole ones: a warm worker
// has served requests before this one, and the limit counts them all.
rlim_t UsedCpuSeconds() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
}

// Only this process could lower its hard limit, and it never does: read once.
bool HardLimitKnown() {
  static const bool known = [] {
    rlimit limit;
    if (getrlimit(RLIMIT_CPU, &limit) != 0) return false;
    g_hard_limit = limit.rlim_max;
    return true;
  }();
  return known;
}

void SetSoftCpuLimit(rlim_t seconds) {
  if (!HardLimitKnown()) return;
  // At the hard limit the kernel kills at once; stop a second before it.
  if (g_hard_limit != RLIM_INFINITY && seconds >= g_hard_limit) {
    seconds = g_hard_limit > 1 ? g_hard_limit - 1 : g_hard_limit;
  }
  const rlimit limit = {seconds, g_hard_limit};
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
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_output_fd = out.descriptor();
  g_page.swap(page);
  if (!g_handler_set) {
    struct sigaction action = {};
    action.sa_handler = OnCpuLimit;
    sigfillset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    g_handler_set = true;
  }
  // A process's first request counts from its start: what came before is
  // that request's own start-up.
  const rlim_t used = g_armed_before ? UsedCpuSeconds() : 0;
  g_armed_before = true;
  const rlim_t most = RLIM_INFINITY - 1 - used;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_armed = 1;
  SetSoftCpuLimit(used + (seconds < most ? static_cast<rlim_t>(seconds) : most));
}

void DisarmCpuBound() {
  g_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void LiftCpuLimit() {
  DisarmCpuBound();
  if (!g_armed_before || !HardLimitKnown()) return;
  const rlimit limit = {g_hard_limit, g_hard_limit};
  setrlimit(RLIMIT_CPU, &limit);
}

}  // namespace veltro
