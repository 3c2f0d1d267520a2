/*
 * Blocks SIGINT and SIGTERM in the calling thread and gives back their set; threads started
 * afterwards inherit the block, and with SIGPIPE ignored a write to a closed connection fails with
 * EPIPE instead of ending the process.
 */
#include <signal.h>

#include "host/host.h"

namespace veltro {
namespace host {

sigset_t BlockStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stop_signals;
}

}  // namespace host
}  // namespace veltro
