#include "host/serve_options.h"

#include <gtest/gtest.h>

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
