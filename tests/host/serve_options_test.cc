#include "host/serve_options.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

namespace veltro {
namespace host {
namespace {

TEST(ServeOptionsTest, ReadsOptionsInBothForms) {
  ServeOptions o;
  std::string error;
  ASSERT_TRUE(
      ParseServeOptions({"--site", "pages", "--port=0", "--allow-origin", "http://a.example",
                         "--allow-origin=http://b.example", "--gateway-path", "/gw", "--time-limit",
                         "5", "--max-runs=2", "--workgroup", "W.MDW"},
                        &o, &error))
      << error;
  EXPECT_EQ(o.site, "pages");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.listen, "127.0.0.1");  // loopback unless asked otherwise
  EXPECT_EQ(o.allowed_origins, (std::vector<std::string>{"http://a.example", "http://b.example"}));
  EXPECT_EQ(o.gateway_path, "/gw");
  EXPECT_EQ(o.time_limit_seconds, 5);
  EXPECT_EQ(o.max_runs, 2);
  EXPECT_EQ(o.workgroup, "W.MDW");
}

// The default pool follows the cores the host may run on (taskset, a
// cpuset), not the machine's count, within its floor and cap.
TEST(ServeOptionsTest, DefaultWorkersFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &saved)) cpus.push_back(i);
  auto with_cpus = [&](size_t count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
    EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    int workers = DefaultWorkerCount();
    EXPECT_EQ(ServeOptions().max_runs, workers);
    return workers;
  };
  EXPECT_EQ(with_cpus(1), kMinDefaultWorkers);
  if (cpus.size() >= 3) {
    EXPECT_EQ(with_cpus(3), 3);
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(WorkersForCores(1000), kMaxDefaultWorkers);
}

TEST(ServeOptionsTest, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},           {"--site"},           {"--port", "65536"},      {"--port", "80x"},
      {"--time-limit", "0"}, {"--max-runs", "-1"}, {"--gateway-path", "gw"}, {"pages"},
  };
  for (const auto& args : bad) {
    ServeOptions o;
    std::string error;
    EXPECT_FALSE(ParseServeOptions(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace host
}  // namespace veltro
