/*
 * Keeps one deadline per watched socket in a map that connection threads update and a single watch
 * thread scans. The acceptor passes a socket number on through a thread-local, so Taken() must run
 * on the accepting thread. Begin() registers the socket and remembers it for the calling thread;
 * the later calls look it up there, so they must come from that same thread. A generation number
 * tells one registration from a later one with the same socket number.
 */
#include "host/client_deadlines.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace veltro {
namespace host {
namespace {

constexpr ClientDeadlines::Clock::time_point kNever = ClientDeadlines::Clock::time_point::max();
// How often the watch looks: a deadline is kept to within this.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);

thread_local int accepted_socket = -1;

// The connection this thread serves, as Begin() registered it.
struct Current {
  int fd = -1;
  uint64_t generation = 0;
};
thread_local Current current;

// A socket number is reused as soon as it is closed: the watch shuts down
// only a socket that still has the peer it was registered with.
bool StillConnectedTo(int fd, const sockaddr_storage& peer, socklen_t length) {
  sockaddr_storage now = {};
  socklen_t now_length = sizeof now;
  return length > 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&now), &now_length) == 0 &&
         now_length == length && std::memcmp(&now, &peer, length) == 0;
}

}  // namespace

// The watch thread starts in the last initializer and uses the other members at once, so watcher_
// has to stay the last one declared. A slowest_body of 0 becomes 1, as HeaderRead() divides by it.
ClientDeadlines::ClientDeadlines(Clock::duration allowance, Clock::duration idle,
                                 uint64_t slowest_body)
    : allowance_(allowance),
      idle_(idle),
      slowest_body_(slowest_body > 0 ? slowest_body : 1),
      watcher_([this] { Watch(); }) {}

ClientDeadlines::~ClientDeadlines() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  watcher_.join();
}

void ClientDeadlines::NoteAccepted(int fd) { accepted_socket = fd; }

int ClientDeadlines::Taken() {
  const int fd = accepted_socket;
  accepted_socket = -1;
  return fd;
}

void ClientDeadlines::Begin(int fd) {
  // Reset first, so that after Begin(-1) the later calls do nothing.
  current = Current();
  if (fd < 0) return;
  Watched watched = {};
  watched.due = Clock::now() + allowance_;
  watched.peer_length = sizeof watched.peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&watched.peer), &watched.peer_length) != 0) {
    watched.peer_length = 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  watched.generation = next_generation_++;
  sockets_[fd] = watched;
  current = {fd, watched.generation};
}

// With an allowance of 30 s and 1000 bytes a second, a body of 45,500 bytes is due after 30 + 45 =
// 75 s; the division drops the remainder.
void ClientDeadlines::HeaderRead(uint64_t body_bytes) {
  if (body_bytes == 0) return BodyRead();
  SetDue(Clock::now() + allowance_ + std::chrono::seconds(body_bytes / slowest_body_));
}

void ClientDeadlines::BodyRead() { SetDue(kNever); }

void ClientDeadlines::Answered() { SetDue(Clock::now() + idle_ + allowance_); }

void ClientDeadlines::End() {
  if (current.fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sockets_.find(current.fd);
    // If the socket was closed before End(), another thread may have registered the same number
    // since; that entry has a newer generation and stays.
    if (it != sockets_.end() && it->second.generation == current.generation) sockets_.erase(it);
  }
  current = Current();
}

void ClientDeadlines::SetDue(Clock::time_point due) {
  if (current.fd < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(current.fd);
  if (it != sockets_.end() && it->second.generation == current.generation) it->second.due = due;
}

void ClientDeadlines::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stopping_changed_.wait_for(lock, kWatchInterval);
    const Clock::time_point now = Clock::now();
    int closed = 0;
    for (auto& [fd, watched] : sockets_) {
      if (watched.due > now) continue;
      watched.due = kNever;  // once: the connection's thread ends it
      // It is shutdown() and not close(): the number stays taken until its owner closes it, and a
      // read blocked on the socket returns.
      if (StillConnectedTo(fd, watched.peer, watched.peer_length) && shutdown(fd, SHUT_RDWR) == 0) {
        ++closed;
      }
    }
    if (closed > 0) {
      std::fprintf(stderr, "closed %d connection%s whose request did not come whole in time\n",
                   closed, closed == 1 ? "" : "s");
    }
  }
}

}  // namespace host
}  // namespace veltro
