/*
 * Keeps started gateway processes in `idle_` and lends each to one call of Run at a time, talking
 * to it over a socket pair: the worker says "ready" once, then "done" for each data file path
 * sent. One starter thread creates the workers, first for calls waiting in `waiting_`, then for
 * the `wanted_` places in the pool. `mutex_` guards these lists and counts, but is not held while
 * a worker starts or serves. Run puts a worker back or asks for a replacement.
 */
#include "host/worker_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace veltro {
namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// How long a new worker may take to say it is ready.
constexpr int kStartSeconds = 30;

// kClosed also stands for a wrong line and for a failed poll or read: in each case the worker
// can't be used again.
enum class Reply { kLine, kClosed, kDeadline, kCancelled };

// Waits for the line `expected` on `fd`.
Reply AwaitLine(int fd, const std::string& expected, Clock::time_point deadline, int cancel_fd) {
  std::string got;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Reply::kDeadline;
    // poll skips a negative descriptor, so a `cancel_fd` of -1 means no cancelling.
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0 && errno != EINTR) return Reply::kClosed;
    // A timeout or an interrupting signal goes round again, where the time left is worked out
    // anew.
    if (n <= 0) continue;
    if (fds[1].revents & POLLIN) return Reply::kCancelled;
    char buffer[16];
    ssize_t got_bytes = read(fd, buffer, sizeof buffer);
    if (got_bytes < 0 && errno == EINTR) continue;
    if (got_bytes <= 0) return Reply::kClosed;
    got.append(buffer, static_cast<size_t>(got_bytes));
    // A line may come in parts, "do" and then "ne\n". For "done" 5 bytes are the most that can
    // match, so a sixth ends the wait even without a newline.
    if (got.size() > expected.size() + 1) return Reply::kClosed;
    if (got.back() == '\n') return got == expected + "\n" ? Reply::kLine : Reply::kClosed;
  }
}

}  // namespace

WorkerPool::WorkerPool(std::string program, int size, int max_requests)
    : program_(std::move(program)), max_requests_(max_requests < 1 ? 1 : max_requests) {
  std::unique_lock<std::mutex> lock(mutex_);
  wanted_ = size;
  starter_ = std::thread([this] { StartWorkers(); });
  // Waiting releases the mutex, which lets the starter begin. Failed starts count down `wanted_`
  // too, so this ends even when no worker comes up.
  changed_.wait(lock, [this] { return wanted_ == 0; });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_starter_.notify_all();
  // The join comes before `idle_` is read without the lock, since the starter may still be adding
  // a worker. A start under way is finished first. Calls of Run must have ended by now: a worker
  // lent to one is not in `idle_`.
  starter_.join();
  for (Worker& worker : idle_) Stop(worker);
}

void WorkerPool::StartWorkers() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_starter_.wait(lock, [this] { return stopping_ || wanted_ > 0 || !waiting_.empty(); });
    if (stopping_) break;
    Ticket* ticket = nullptr;
    if (!waiting_.empty()) {
      ticket = waiting_.front();
      waiting_.pop_front();
    }
    // A start can take up to kStartSeconds; meanwhile other calls can take and return idle
    // workers.
    lock.unlock();
    Worker worker;
    Start(worker);
    lock.lock();
    if (ticket != nullptr) {
      ticket->worker = worker;
      // Set for a failed start as well, with the pid still -1. The ticket lives on the waiting
      // call's stack, so it must not be touched once the mutex is released after this.
      ticket->done = true;
    } else {
      --wanted_;
      if (worker.pid > 0) idle_.push_back(worker);
    }
    // Waiters with different conditions share `changed_`, so all are woken.
    changed_.notify_all();
  }
  // Calls still waiting get no worker.
  for (Ticket* ticket : waiting_) ticket->done = true;
  waiting_.clear();
  wanted_ = 0;
  changed_.notify_all();
}

bool WorkerPool::Start(Worker& worker) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  worker.pid = StartGatewayProgram(program_, "--worker", pair[1]);
  // If the host kept its copy of the worker's end, a worker's death would not show as end of file
  // on `pair[0]`.
  close(pair[1]);
  worker.fd = pair[0];
  worker.served = 0;
  if (worker.pid < 0) {
    close(worker.fd);
    worker.fd = -1;
    return false;
  }
  if (AwaitLine(worker.fd, "ready", Clock::now() + std::chrono::seconds(kStartSeconds), -1) !=
      Reply::kLine) {
    Stop(worker);
    return false;
  }
  return true;
}

int WorkerPool::Stop(Worker& worker) {
  int status = 0;
  // The test matters: with a pid of -1 the kill would go to process 1. A worker that has already
  // exited stays a zombie until waitpid, so its number is not reused and its own exit status is
  // what comes back.
  if (worker.pid > 0) {
    kill(-worker.pid, SIGKILL);
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (worker.fd >= 0) close(worker.fd);
  // The pid of -1 tells Run that the worker is gone.
  worker = Worker();
  return status;
}

std::vector<pid_t> WorkerPool::IdleWorkers() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return wanted_ == 0 && waiting_.empty(); });
  std::vector<pid_t> pids;
  for (const Worker& worker : idle_) pids.push_back(worker.pid);
  return pids;
}

RunResult WorkerPool::Run(const std::string& data_file, int limit_seconds, int cancel_fd) {
  Worker worker;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      worker = idle_.back();
      idle_.pop_back();
    } else {
      Ticket ticket;
      waiting_.push_back(&ticket);
      wake_starter_.notify_all();
      changed_.wait(lock, [&ticket] { return ticket.done; });
      worker = ticket.worker;
    }
  }
  // `wanted_` is not raised here, so a program that can't start is not tried again until another
  // call needs it.
  if (worker.pid < 0) return RunResult::kNotStarted;
  // The limit starts once a worker is at hand; waiting for one to start does not use it up.
  const auto deadline = Clock::now() + std::chrono::seconds(limit_seconds);
  Reply reply = SendControlLine(worker.fd, data_file)
                    ? AwaitLine(worker.fd, "done", deadline, cancel_fd)
                    : Reply::kClosed;
  RunResult result = RunResult::kFinished;
  if (reply == Reply::kLine) {
    // With a maximum of 1000, the worker is stopped after its 1000th request, and the result is
    // still kFinished.
    if (++worker.served >= max_requests_) Stop(worker);
  } else if (reply == Reply::kClosed) {
    // The CPU bound ends the worker with status 0 once its page is written.
    int status = Stop(worker);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = RunResult::kCrashed;
  } else {
    Stop(worker);
    result = reply == Reply::kDeadline ? RunResult::kTimedOut : RunResult::kCancelled;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (worker.pid > 0) {
    // A worker started for a waiting call joins the pool too, so the pool can grow past its first
    // size.
    idle_.push_back(worker);
  } else {
    ++wanted_;  // a worker that went is replaced in the background
    wake_starter_.notify_all();
  }
  return result;
}

}  // namespace host
}  // namespace veltro
