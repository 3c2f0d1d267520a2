// A bound on the time a client may take to send a request: its header, then
// its body. The HTTP library times out each read on its own, so a client
// that sends one byte within every read time-out holds its connection's
// thread for hours, and a few hundred such clients would hold every thread
// the host has. A watch thread shuts down the sockets of connections that
// are past their deadline; the library then ends them as it ends any broken
// one.
#ifndef VELTRO_HOST_CLIENT_DEADLINES_H_
#define VELTRO_HOST_CLIENT_DEADLINES_H_

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace veltro {
namespace host {

class ClientDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // A header is due `allowance` after the connection is accepted, and for
  // each later request on it `idle + allowance` after the answer before; a
  // body of N bytes `allowance` plus N / `slowest_body` seconds after its
  // header.
  ClientDeadlines(Clock::duration allowance, Clock::duration idle, uint64_t slowest_body);
  // Stops the watch thread; the connections must have ended.
  ~ClientDeadlines();
  ClientDeadlines(const ClientDeadlines&) = delete;
  ClientDeadlines& operator=(const ClientDeadlines&) = delete;

  // The acceptor's side: the socket that accept() has just given this
  // thread, which the connection that it starts next takes with Taken().
  static void NoteAccepted(int fd);
  static int Taken();

  // The connection thread's side, in this order; Begin() with -1 watches
  // nothing (a socket that the acceptor did not note).
  void Begin(int fd);
  void HeaderRead(uint64_t body_bytes);  // then the body is due, if any
  void BodyRead();                       // answering has no deadline of this kind
  void Answered();                       // the next header is due
  void End();

 private:
  struct Watched {
    uint64_t generation;
    Clock::time_point due;
    sockaddr_storage peer;
    socklen_t peer_length;
  };

  void SetDue(Clock::time_point due);
  void Watch();

  const Clock::duration allowance_;
  const Clock::duration idle_;
  const uint64_t slowest_body_;
  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  uint64_t next_generation_ = 1;
  std::map<int, Watched> sockets_;
  std::thread watcher_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_CLIENT_DEADLINES_H_
