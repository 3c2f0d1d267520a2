/*
 * Counts running tasks under a mutex and lets both the starter and the final wait sleep on the
 * same condition variable.
 */
#include "host/connection_threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace veltro {
namespace host {

ConnectionThreads::ConnectionThreads(int limit)
    : limit_(limit), state_(std::make_shared<State>()) {}

ConnectionThreads::~ConnectionThreads() { WaitAll(); }

void ConnectionThreads::Start(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->running < limit_; });
  // Counted before the thread exists, so WaitAll() can't miss a task that is about to start.
  ++state_->running;
  // Released before the task may run on this very thread, where the end of the lambda locks the
  // same mutex.
  lock.unlock();
  auto run = [state = state_](const std::function<void()>& job) {
    job();
    std::lock_guard<std::mutex> done(state->mutex);
    --state->running;
    state->changed.notify_all();
  };
  try {
    std::thread(run, task).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the acceptor serves this one itself.
    run(task);
  }
}

void ConnectionThreads::WaitAll() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->running == 0; });
}

}  // namespace host
}  // namespace veltro
