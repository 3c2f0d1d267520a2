// The system call filter's rules, in libseccomp's terms. Shared by the
// confinement and by the program that builds the filters ahead, at build
// time, so that a request hands the kernel a ready program instead of
// compiling one (libseccomp's compile and its probing of the kernel cost a
// short request more than the kernel's own work).
#ifndef VELTRO_PLATFORM_CONFINEMENT_FILTER_H_
#define VELTRO_PLATFORM_CONFINEMENT_FILTER_H_

#include <linux/filter.h>
#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace veltro {

// A filter built ahead: the rules it holds and its program.
struct ReadyFilter {
  bool may_exec, deny_ptrace;
  int families[4];  // as FilterFamilies gives them
  unsigned family_count;
  const sock_filter* program;
  unsigned short length;
};

// The socket families a filter leaves open, sorted, without repeats.
inline std::vector<int> FilterFamilies(std::vector<int> families) {
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

// Adds the refusals to `filter` (made with SCMP_ACT_ALLOW): execve unless
// `may_exec`, ptrace when `deny_ptrace`, reading or writing another
// process's memory, io_uring, and every socket family but `families`
// (as FilterFamilies gives them). Returns libseccomp's error, 0 for none.
inline int AddFilterRules(scmp_filter_ctx filter, bool may_exec, bool deny_ptrace,
                          const std::vector<int>& families) {
  int rc = 0;
  auto deny = [&](int number, int error) {
    if (rc == 0) rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), number, 0);
  };
  if (!may_exec) {
    deny(SCMP_SYS(execve), EPERM);
    deny(SCMP_SYS(execveat), EPERM);
  }
  if (deny_ptrace) deny(SCMP_SYS(ptrace), EPERM);
  deny(SCMP_SYS(process_vm_readv), EPERM);
  deny(SCMP_SYS(process_vm_writev), EPERM);
  // Its rings open sockets and files past this filter.
  deny(SCMP_SYS(io_uring_setup), EPERM);
  // Few rules, since each instruction on the common path costs every
  // process as the kernel loads the filter: no families at all is one rule
  // per call; else each refused family below the highest allowed one, and
  // everything above it.
  const int highest = families.empty() ? -1 : families.back();
  for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
    if (highest < 0) {
      deny(call, EACCES);
      continue;
    }
    for (int family = 0; family < highest && rc == 0; ++family) {
      if (std::find(families.begin(), families.end(), family) != families.end()) continue;
      // The low 32 bits: the kernel reads the family as an int.
      rc = seccomp_rule_add(
          filter, SCMP_ACT_ERRNO(EACCES), call, 1,
          SCMP_A0(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(family)));
    }
    // All 64 bits: high bits set refuse whatever the low ones say.
    if (rc == 0) {
      rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 1,
                            SCMP_A0(SCMP_CMP_GT, static_cast<scmp_datum_t>(highest)));
    }
  }
  return rc;
}

}  // namespace veltro

#endif  // VELTRO_PLATFORM_CONFINEMENT_FILTER_H_
