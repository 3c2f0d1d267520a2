// The example site in a real browser: headless Chromium, driven by
// playwright-core, against veltro-serve serving the example.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

// A page that asks for the deletion of orders 1 to 4 in the four ways a
// page of another site can: an image, an image whose field list the gateway
// cuts so that a small-letter "dbaction" counts, a fetch that needs a
// preflight, and a form posted into a frame.
std::string AttackPage(const std::string& site) {
  const std::string gateway = site + "/cgi-bin/veltro";
  const std::string fields = "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop";
  const std::string del = fields + "&DBACTION=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=";
  // The key list holds 4095 characters: the padding leaves "DBACTION" of the
  // last name.
  const std::string cut = fields +
                          "&dbaction=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=2&" +
                          std::string(4029, 'x') + "=1&DBACTIONzzzz=1";
  return "<!DOCTYPE html><html><body>\n"
         "<img src=\"" +
         gateway + "?" + del +
         "1\">\n"
         "<img src=\"" +
         gateway + "?" + cut +
         "\">\n"
         "<iframe name=\"sink\"></iframe>\n"
         "<form id=\"post\" method=\"POST\" target=\"sink\" action=\"" +
         gateway +
         "\">"
         "<input type=\"hidden\" name=\"ACTION\" value=\"SubmitExternalQuery\">"
         "<input type=\"hidden\" name=\"DBPATH\" value=\"\">"
         "<input type=\"hidden\" name=\"DBTYPE\" value=\"ACCESS\">"
         "<input type=\"hidden\" name=\"DBNAME\" value=\"shop\">"
         "<input type=\"hidden\" name=\"DBACTION\" value=\"DeleteDBRecord\">"
         "<input type=\"hidden\" name=\"KEYFIELD0\" value=\"Orders.OrderID\">"
         "<input type=\"hidden\" name=\"KEYVALUE0\" value=\"4\"></form>\n"
         "<script>\n"
         "document.getElementById('post').submit();\n"
         "fetch('" +
         gateway + "?" + del +
         "3', {method: 'PUT'})\n"
         "  .catch(() => {}).finally(() => { document.title = 'done'; });\n"
         "</script></body></html>\n";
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

  // Another site, on another origin of this machine, whose page tries to
  // delete the shop's orders through the visitor's browser.
  const std::string attacker = tmp.path() + "/attacker";
  testing::MakeDirs(attacker);
  testing::WriteFile(attacker + "/attack.html",
                     AttackPage("http://127.0.0.1:" + std::to_string(port)));
  const int attacker_port = hosttest::FreePort();
  hosttest::Process attacker_server;
  ASSERT_TRUE(attacker_server.Start(
      {example + "/bin/veltro-serve", "--site", attacker, "--port", std::to_string(attacker_port)},
      {"TMPDIR=" + requests}, tmp.path() + "/attacker.out", tmp.path() + "/attacker.log"));
  ASSERT_TRUE(hosttest::WaitForPort(attacker_port));

  // VELTRO_SCREENSHOTS=1 makes the docs' pictures anew.
  const std::string screenshots = std::string(VELTRO_SOURCE_DIR) + "/docs/screenshots";
  if (getenv("VELTRO_SCREENSHOTS") != nullptr) testing::MakeDirs(screenshots);
  int status = testing::RunProgram(
      {"/usr/bin/env", "NODE_PATH=" + modules + "/node_modules",
       std::string("CHROMIUM=") + kChromium, node,
       std::string(VELTRO_SOURCE_DIR) + "/tests/host/browser/example_site.cjs",
       "http://127.0.0.1:" + std::to_string(port),
       "http://localhost:" + std::to_string(attacker_port) + "/attack.html", screenshots},
      "", &out, &err);
  EXPECT_EQ(status, 0) << out << err << testing::ReadFile(tmp.path() + "/serve.log");
  EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
  server.Stop();
  attacker_server.Stop();
  const std::string log = testing::ReadFile(tmp.path() + "/serve.log");
  auto count = [&log](const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("GET /cgi-bin/veltro 403 "), 2u) << log;
  EXPECT_EQ(count("POST /cgi-bin/veltro 403 "), 1u) << log;
  EXPECT_EQ(count("OPTIONS /cgi-bin/veltro 405 "), 1u) << log;
  EXPECT_TRUE(hosttest::FolderEntries(requests).empty());
}

}  // namespace
}  // namespace veltro

#endif
