// A thread for each connection, up to a bound: a slow client holds only its
// own thread, never one that other requests wait for.
#ifndef VELTRO_HOST_CONNECTION_THREADS_H_
#define VELTRO_HOST_CONNECTION_THREADS_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace veltro {
namespace host {

class ConnectionThreads {
 public:
  // REQUIRES: limit > 0.
  explicit ConnectionThreads(int limit);
  // Waits for the threads still running.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `task` on a thread of its own, first waiting while `limit` tasks
  // run, so that the caller (the acceptor) takes no more connections
  // meanwhile.
  void Start(std::function<void()> task);

  // Waits until no task runs.
  void WaitAll();

 private:
  // Shared with the threads, which may still touch it as they end.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
  };
  const int limit_;
  std::shared_ptr<State> state_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_CONNECTION_THREADS_H_
