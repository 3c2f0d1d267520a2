#include "host/connection_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace veltro {
namespace host {
namespace {

TEST(ConnectionThreadsTest, NoMoreThanTheBoundRunAndAllRun) {
  std::atomic<int> active{0}, most{0}, done{0};
  {
    ConnectionThreads threads(3);
    for (int i = 0; i < 20; ++i) {
      threads.Start([&] {
        int now = ++active;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --active;
        ++done;
      });
    }
    threads.WaitAll();
    EXPECT_EQ(done, 20);
    threads.Start([&] { ++done; });
  }  // the last one is waited for on the way out
  EXPECT_EQ(done, 21);
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);  // they do run side by side
}

}  // namespace
}  // namespace host
}  // namespace veltro
