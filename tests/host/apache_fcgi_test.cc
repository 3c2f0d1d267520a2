// veltro-fcgi behind a real Apache with mod_proxy_fcgi, on a TCP port of
// 127.0.0.1 and on a Unix socket, with the VirtualHost examples/README.md
// shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doc_blocks.h"
#include "host_fixture.h"
#include "test_support.h"

namespace veltro {
namespace {

using hosttest::Exchange;
using hosttest::RawRequest;
using hosttest::RawResponse;

// Puts veltro-fcgi behind Apache, using the configuration block printed in the examples' README,
// and sends requests through both. CheckRecipe starts veltro-fcgi first, on a port or a socket,
// adapts the block to the test's own paths and ports, then starts Apache and posts a query, two
// deletes and a faulty form. Each server must be reachable before the next step, and the two tests
// differ just in the way Apache reaches veltro-fcgi.
const char kApache[] = "/usr/sbin/apache2";
const char kModules[] = "/usr/lib/apache2/modules";
const std::string kFcgi = std::string(VELTRO_BUILD_DIR) + "/veltro-fcgi";

// Decoded, the condition is Qty = 5, which has to pick the row with c5 and leave out c4.
const char kQuery[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop&DBACTION=Query"
    "&FIELDS0=OrderID%2C+Customer&FROM0=Orders&WHERE0=Qty+%3D+5";
// Ends with an empty KEYVALUE0, so that a caller appends the number of the order to delete.
const char kDelete[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
    "&DBACTION=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=";

// A query, a delete, a cross-site delete and an error through Apache, with
// veltro-fcgi on a TCP port or, as the recipe's other SetHandler has it, on
// a Unix socket.
void CheckRecipe(bool unix_socket) {
  if (access(kApache, X_OK) != 0 ||
      access((std::string(kModules) + "/mod_proxy_fcgi.so").c_str(), R_OK) != 0 ||
      access(kFcgi.c_str(), X_OK) != 0) {
    // The skip returns from this function alone, which is enough because the tests do nothing
    // after calling it.
    GTEST_SKIP() << "apache2 with mod_proxy_fcgi, or veltro-fcgi, is not there";
  }
  testing::GatewaySite site;
  testing::TempDir tmp;
  std::filesystem::copy_file(kFcgi, site.root() + "/bin/veltro-fcgi");
  hosttest::AddShopDatabase(site, 6);
  hosttest::AllowShopDeletes(site);
  // The requests folder becomes the TMPDIR of veltro-fcgi, so the last check can tell whether a
  // request left files behind.
  const std::string t = tmp.path(), requests = t + "/requests";
  testing::MakeDirs(requests);
  testing::MakeDirs(t + "/htdocs");
  // Started as root, Apache serves as nobody, who must pass through to the
  // document root (the gateway's files stay the caller's own).
  if (geteuid() == 0) chmod(t.c_str(), 0711);

  const int fcgi_port = hosttest::FreePort();
  const std::string socket = t + "/veltro.sock";
  hosttest::Process fcgi;
  ASSERT_TRUE(fcgi.Start(
      {site.root() + "/bin/veltro-fcgi", unix_socket ? "--socket" : "--listen",
       unix_socket ? socket : "127.0.0.1:" + std::to_string(fcgi_port), "--workers", "2"},
      {"TMPDIR=" + requests}, t + "/fcgi.out", t + "/fcgi.log"));
  if (unix_socket) {
    // Waits for the socket file for up to 500 rounds of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(socket)) << testing::ReadFile(t + "/fcgi.log");
    // What the socket unit's group and mode grant the web server's user.
    if (geteuid() == 0) chmod(socket.c_str(), 0666);
  } else {
    ASSERT_TRUE(hosttest::WaitForPort(fcgi_port)) << testing::ReadFile(t + "/fcgi.log");
  }

  // Asked for after veltro-fcgi has started, so in the TCP case its port is already taken and
  // cannot be handed out again.
  const int port = hosttest::FreePort();
  const std::string block = testing::DocBlock("examples/README.md", "conf=apache-fcgi");
  // The block shows the TCP handler active and the socket handler commented out. For a socket the
  // replacements swap the two; for TCP the port is changed and the handlers stay as they are.
  const std::string recipe =
      unix_socket
          ? testing::Localized(block, {{"*:80>", "*:" + std::to_string(port) + ">"},
                                       {"/opt/veltro/site", t + "/htdocs"},
                                       {"SetHandler \"proxy:fcgi:", "# SetHandler \"proxy:fcgi:"},
                                       {"# or: SetHandler", "SetHandler"},
                                       {"/run/veltro/veltro.sock", socket}})
          : testing::Localized(block,
                               {{"*:80>", "*:" + std::to_string(port) + ">"},
                                {"/opt/veltro/site", t + "/htdocs"},
                                {"127.0.0.1:9000", "127.0.0.1:" + std::to_string(fcgi_port)}});
  // Stops before Apache starts, so a changed README block shows up as such and not as a puzzling
  // server failure.
  ASSERT_FALSE(recipe.empty()) << "examples/README.md: the conf=apache-fcgi block changed";
  std::string modules;
  for (const char* m : {"mpm_event", "authz_core", "proxy", "proxy_fcgi"}) {
    // For proxy_fcgi this gives the module name proxy_fcgi_module and the file mod_proxy_fcgi.so.
    modules += std::string("LoadModule ") + m + "_module " + kModules + "/mod_" + m + ".so\n";
  }
  // The pid file, error log and mutex files all go to the temporary folder, apart from those of an
  // Apache installed on the machine. User and Group are written for root alone, as Apache can
  // change its user just when started as root.
  testing::WriteFile(t + "/apache.conf",
                     "ServerRoot " + t + "\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                         std::to_string(port) + "\nPidFile " + t + "/apache.pid\nErrorLog " + t +
                         "/apache-error.log\nMutex file:" + t + " default\nDocumentRoot " + t +
                         "/htdocs\n<Directory />\n  AllowOverride None\n</Directory>\n" + modules +
                         (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "") + recipe);
  hosttest::Process apache;
  // With -X Apache runs as a single process and does not detach, so the Process object keeps hold
  // of the server it started.
  ASSERT_TRUE(apache.Start({kApache, "-X", "-f", t + "/apache.conf"}, {}, t + "/apache.out",
                           t + "/apache.err"));
  ASSERT_TRUE(hosttest::WaitForPort(port)) << testing::ReadFile(t + "/apache.err");
  auto send = [port](const std::string& form, const std::string& headers = "") {
    return Exchange(port, RawRequest(port, "POST", "/cgi-bin/veltro",
                                     "application/x-www-form-urlencoded", form, headers));
  };

  RawResponse table = send(kQuery);
  EXPECT_EQ(table.status, 200) << table.head << table.body
                               << testing::ReadFile(t + "/apache-error.log");
  EXPECT_NE(table.body.find("c5"), std::string::npos) << table.body;
  EXPECT_EQ(table.body.find("c4"), std::string::npos);
  EXPECT_EQ(send(std::string(kDelete) + "1").status, 200);
  // The same kind of delete as before, now with a foreign Origin, must be refused with 403.
  EXPECT_EQ(send(std::string(kDelete) + "2", "Origin: http://evil.example\r\n").status, 403);
  // Six orders less the one deleted leaves 5, which proves that the refused delete changed
  // nothing.
  EXPECT_EQ(testing::QueryValue(site.DatabaseFile("shop"), "SELECT COUNT(*) FROM Orders"), "5");
  // Without ACTION the gateway answers with error 9000; both the 500 status and the page text have
  // to come through Apache intact.
  RawResponse error = send("DBNAME=shop");
  EXPECT_EQ(error.status, 500);
  EXPECT_NE(error.body.find("(error #9000)"), std::string::npos) << error.body;
  EXPECT_TRUE(hosttest::FolderEntries(requests).empty());
}

TEST(ApacheFcgiTest, QueryChangeAndErrorThroughModProxyFcgi) { CheckRecipe(false); }

TEST(ApacheFcgiTest, QueryChangeAndErrorOverAUnixSocket) { CheckRecipe(true); }

}  // namespace
}  // namespace veltro
