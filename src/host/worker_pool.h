// Warm workers: gateway processes started ahead of the requests, each
// serving one data file after another, so that a request costs no exec.
// The host only hands over data file paths; it never runs gateway code.
#ifndef VELTRO_HOST_WORKER_POOL_H_
#define VELTRO_HOST_WORKER_POOL_H_

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/gateway_process.h"

namespace veltro {
namespace host {

// Requests a worker serves before it is replaced, when no other count is set.
inline constexpr int kDefaultWorkerRequests = 1000;

class WorkerPool {
 public:
  // Starts `size` workers of `program` (each as `program --worker`, in the
  // program's folder, as RunGatewayProgram starts a run) and returns once
  // they are ready. A worker that does not start is tried again when a
  // request needs it.
  WorkerPool(std::string program, int size, int max_requests);
  // Ends every worker and reaps it.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Has a free worker serve `data_file`, as RunGatewayProgram would run it:
  // kFinished once the worker is done, kTimedOut past `limit_seconds` and
  // kCancelled when `cancel_fd` becomes readable (the worker is killed and
  // replaced in both), kCrashed when the worker died of anything but the
  // gateway's own exit, kNotStarted when no worker could be started. A
  // worker is replaced after `max_requests` requests. With every worker
  // busy one more is started for the call; callers bound the calls at once.
  // Safe to call from several threads, which may end at any time.
  RunResult Run(const std::string& data_file, int limit_seconds, int cancel_fd = -1);

  // The process numbers of the idle workers once the starts under way are
  // over, for tests.
  std::vector<pid_t> IdleWorkers();

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    int served = 0;
  };
  // A call waiting for a worker of its own.
  struct Ticket {
    bool done = false;
    Worker worker;
  };

  // Every worker is started by this one thread, which lives as long as the
  // pool: a worker dies with the thread that started it.
  void StartWorkers();
  bool Start(Worker& worker);
  // Kills the worker's group and reaps it; gives its wait status.
  static int Stop(Worker& worker);

  const std::string program_;
  const int max_requests_;
  std::mutex mutex_;
  std::condition_variable wake_starter_, changed_;
  std::vector<Worker> idle_;
  int wanted_ = 0;  // workers to start for idle_
  std::deque<Ticket*> waiting_;
  bool stopping_ = false;
  std::thread starter_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_WORKER_POOL_H_
