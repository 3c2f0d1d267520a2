// A bound on the gateway runs that go on at once.
#ifndef VELTRO_HOST_RUN_SLOTS_H_
#define VELTRO_HOST_RUN_SLOTS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace veltro {
namespace host {

class RunSlots {
 public:
  explicit RunSlots(int count) : free_(count) {}

  // Takes a slot, waiting at most `wait` for one; gives false when none
  // came free. A slot taken is given back with Release.
  bool Acquire(std::chrono::milliseconds wait);
  void Release();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

}  // namespace host
}  // namespace veltro

#endif  // VELTRO_HOST_RUN_SLOTS_H_
