// The example site in a real browser: headless Chromium, driven by
// playwright-core, against veltro-serve serving the example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host_fixture.h"
#include "test_support.h"

#if defined(VELTRO_SERVE_BINARY) && defined(VELTRO_ADMIN_BINARY)

namespace veltro {
namespace {

const char kChromium[] = "/usr/bin/chromium";
// The newest release that still runs on Debian 12's Node.js 18.
const char kPlaywrightVersion[] = "1.61.1";

std::string OnPath(const std::string& program) {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::string path = std::string(folder) + "/" + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

TEST(BrowserTest, ExampleSiteInHeadlessChromium) {
  const std::string node = OnPath("node"), npm = OnPath("npm");
  if (access(kChromium, X_OK) != 0 || node.empty() || npm.empty()) {
    GTEST_SKIP() << "chromium, node or npm is not installed";
  }
  // playwright-core is kept in the build folder, fetched on the first run.
  const std::string modules = std::string(VELTRO_BUILD_DIR) + "/browser-test";
  std::string out, err;
  const std::string package = modules + "/node_modules/playwright-core/package.json";
  if (!std::filesystem::exists(package) ||
      testing::ReadFile(package).find(std::string("\"version\": \"") + kPlaywrightVersion + "\"") ==
          std::string::npos) {
    ASSERT_EQ(
        testing::RunProgram({npm, "install", "--prefix", modules, "--no-save", "--no-audit",
                             "--no-fund", std::string("playwright-core@") + kPlaywrightVersion},
                            "", &out, &err),
        0)
        << out << err;
  }

  testing::TempDir tmp;
  const std::string example = tmp.path() + "/example";
  ASSERT_EQ(testing::RunProgram({"/bin/bash", std::string(VELTRO_SOURCE_DIR) + "/examples/setup",
                                 VELTRO_BUILD_DIR, example},
                                "", &out, &err),
            0)
      << out << err;
  const std::string requests = tmp.path() + "/requests";
  testing::MakeDirs(requests);
  const int port = hosttest::FreePort();
  hosttest::Process server;
  ASSERT_TRUE(server.Start(
      {example + "/bin/veltro-serve", "--site", std::string(VELTRO_SOURCE_DIR) + "/examples/site",
       "--port", std::to_string(port)},
      {"TMPDIR=" + requests}, tmp.path() + "/serve.out", tmp.path() + "/serve.log"));
  ASSERT_TRUE(hosttest::WaitForPort(port)) << testing::ReadFile(tmp.path() + "/serve.log");

  int status =
      testing::RunProgram({"/usr/bin/env", "NODE_PATH=" + modules + "/node_modules",
                           std::string("CHROMIUM=") + kChromium, node,
                           std::string(VELTRO_SOURCE_DIR) + "/tests/host/browser/example_site.cjs",
                           "http://127.0.0.1:" + std::to_string(port)},
                          "", &out, &err);
  EXPECT_EQ(status, 0) << out << err << testing::ReadFile(tmp.path() + "/serve.log");
  EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
  server.Stop();
  EXPECT_TRUE(hosttest::FolderEntries(requests).empty());
}

}  // namespace
}  // namespace veltro

#endif
