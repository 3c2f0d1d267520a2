#include "host/worker_count.h"

#include <sched.h>
#include <unistd.h>

namespace veltro {
namespace host {

int WorkersForCores(int cores) {
  if (cores < kMinDefaultWorkers) return kMinDefaultWorkers;
  if (cores > kMaxDefaultWorkers) return kMaxDefaultWorkers;
  return cores;
}

int DefaultWorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = CPU_COUNT(&set);
  } else {
    // A mask wider than cpu_set_t (over 1024 processors): the online count.
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    cores = online > 0 ? static_cast<int>(online) : 1;
  }
  return WorkersForCores(cores);
}

}  // namespace host
}  // namespace veltro
