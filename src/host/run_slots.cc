/*
 * Keeps a count of free slots under a mutex; Acquire sleeps until it is above zero, and Release
 * raises it and wakes one waiter.
 */
#include "host/run_slots.h"

namespace veltro {
namespace host {

bool RunSlots::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void RunSlots::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace host
}  // namespace veltro
