// How many warm workers a host starts when no count is given.
#ifndef VELTRO_HOST_WORKER_COUNT_H_
#define VELTRO_HOST_WORKER_COUNT_H_

namespace veltro {
namespace host {

// Below this a single slow request (a long query, a wait on a lock) would
// hold up every other gateway request on a one-core machine.
inline constexpr int kMinDefaultWorkers = 2;
// Past this each further worker is mostly idle memory and one more SQLite
// reader on the same files; a larger machine sets its count.
inline constexpr int kMaxDefaultWorkers = 16;

// One worker per core this process may run on (its affinity mask, which
// taskset, cgroups' cpusets and containers narrow), within the bounds above.
int DefaultWorkerCount();

// `cores` within the bounds above.
int WorkersForCores(int cores);

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_WORKER_COUNT_H_
