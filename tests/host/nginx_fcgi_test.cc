// veltro-fcgi behind a real nginx: nginx on a free port of 127.0.0.1 with
// the server block examples/README.md shows, veltro-fcgi on a Unix socket in a
// temporary folder, the pages compared with those of one exec per request.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "doc_blocks.h"
#include "host_fixture.h"
#include "test_support.h"

namespace veltro {
namespace {

using hosttest::Exchange;
using hosttest::RawRequest;
using hosttest::RawResponse;

const char kNginx[] = "/usr/sbin/nginx";
const char kSocketActivate[] = "/usr/bin/systemd-socket-activate";
const std::string kFcgi = std::string(VELTRO_BUILD_DIR) + "/veltro-fcgi";

// The first test passes the same fields, decoded, to site_.Run and compares the two pages byte for
// byte, so a change here has to be made there too.
const char kQuery[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop&DBACTION=Query"
    "&QUERYNAME=Orders&FIELDS0=OrderID%2C+Customer&FROM0=Orders"
    "&WHERE0=Customer+%3D+%27c3%27+OR+&WHERE1=Qty+%3D+5";
// Ends in an empty key value; the tests append the number of the order to delete.
const char kDelete[] =
    "ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
    "&DBACTION=DeleteDBRecord&KEYFIELD0=Orders.OrderID&KEYVALUE0=";

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. snprintf keeps within it and always ends the text with a NUL,
  // cutting a path that is too long.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// A socket listening at `path`, as systemd makes one; -1 when it cannot be.
int ListenAt(const std::string& path, int backlog) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = UnixAddress(path);
  // The chain stops at the first call that fails, so bind never sees a bad descriptor. bind also
  // creates the socket file and fails when something already exists at the path.
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// SetUp only prepares the site, because each test needs veltro-fcgi started in its own way: by
// Start, which lets it make the socket, by StartActivated, which hands it one, or by the test
// itself through fcgi_. All of them end in StartNginx, which writes socket_ into the
// configuration, so a test that moves the socket must set socket_ before that. Requests then go
// through Send.
class NginxFcgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kNginx, X_OK) != 0 || access(kFcgi.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "nginx or veltro-fcgi is not there";
    }
    std::filesystem::copy_file(kFcgi, site_.root() + "/bin/veltro-fcgi");
    hosttest::AddShopDatabase(site_, 6);
    hosttest::AllowShopDeletes(site_);
    requests_ = tmp_.path() + "/requests";
    testing::MakeDirs(requests_);
    socket_ = tmp_.path() + "/veltro.sock";
  }

  void TearDown() override {
    // The activated program is a bare pid and not a hosttest::Process, so it is ended and reaped
    // here. The test for a positive value matters: kill with -1, the initial value and also what a
    // failed fork returns, would signal every process the user may signal.
    if (activated_ > 0) {
      kill(activated_, SIGTERM);
      waitpid(activated_, nullptr, 0);
    }
  }

  void Start(std::vector<std::string> fcgi_options = {}) {
    std::vector<std::string> argv = {site_.root() + "/bin/veltro-fcgi", "--socket", socket_,
                                     "--workers", "2"};
    argv.insert(argv.end(), fcgi_options.begin(), fcgi_options.end());
    ASSERT_TRUE(fcgi_.Start(argv, {"TMPDIR=" + requests_}, tmp_.path() + "/fcgi.out",
                            tmp_.path() + "/fcgi.log"));
    // Waits up to 500 times 10 ms, about five seconds, for the socket file. Without the wait nginx
    // could pass on a request before there is anything to connect to.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(socket_)) << testing::ReadFile(tmp_.path() + "/fcgi.log");
    StartNginx();
  }

  // As systemd starts it: the listening socket as descriptor 3, LISTEN_PID
  // and LISTEN_FDS naming it.
  void StartActivated() {
    // The socket listens before the fork, so early connections queue in its backlog until the
    // program accepts them and no wait for it is needed.
    const int listener = ListenAt(socket_, 16);
    ASSERT_GE(listener, 0);
    const std::string program = site_.root() + "/bin/veltro-fcgi";
    activated_ = fork();
    if (activated_ == 0) {
      // Descriptor 3 is the first one in systemd's protocol. It stays open across execl, since
      // neither socket() here nor dup2 sets close-on-exec.
      dup2(listener, 3);
      // Set in the child, because LISTEN_PID has to be the pid of the program that reads it, and
      // execl keeps the pid.
      setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
      setenv("LISTEN_FDS", "1", 1);
      setenv("TMPDIR", requests_.c_str(), 1);
      execl(program.c_str(), program.c_str(), "--workers", "1", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit leaves without running the exit handlers and flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    // The child has its own copy of the descriptor, so the socket goes on listening.
    close(listener);
    StartNginx();
  }

  void StartNginx() {
    port_ = hosttest::FreePort();
    const std::string t = tmp_.path();
    // The server block is the examples' recipe, on this test's port and
    // socket; the rest keeps nginx in the folder.
    const std::string recipe =
        testing::Localized(testing::DocBlock("examples/README.md", "conf=nginx-fcgi"),
                           {{"listen 80;", "listen 127.0.0.1:" + std::to_string(port_) + ";"},
                            {"/opt/veltro/site", t + "/htdocs"},
                            {"unix:/run/veltro/veltro.sock", "unix:" + socket_}});
    // With no recipe nginx would get an http block without the server the tests talk to, so the
    // test stops here with the reason.
    ASSERT_FALSE(recipe.empty()) << "examples/README.md: the conf=nginx-fcgi block changed";
    testing::MakeDirs(t + "/htdocs");
    // nginx looks up a relative include next to its configuration file, so the parameter file has
    // to lie in this folder too.
    std::filesystem::copy_file("/etc/nginx/fastcgi_params", t + "/fastcgi_params",
                               std::filesystem::copy_options::overwrite_existing);
    // "daemon off" and "master_process off" keep nginx in the one process that nginx_ started. The
    // temporary paths are all named because the built-in ones lie in system folders that an
    // ordinary user cannot write.
    testing::WriteFile(
        t + "/nginx.conf",
        std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nmaster_process off;\n" +
            "pid " + t + "/nginx.pid;\nerror_log " + t + "/error.log;\n" +
            "events { worker_connections 64; }\nhttp {\n  access_log off;\n" +
            "  client_body_temp_path " + t + "/body;\n  fastcgi_temp_path " + t + "/fastcgi;\n" +
            "  proxy_temp_path " + t + "/proxy;\n  uwsgi_temp_path " + t + "/uwsgi;\n" +
            "  scgi_temp_path " + t + "/scgi;\n" + recipe + "}\n");
    // -e names the error log for the time before the configuration is read, when nginx would
    // otherwise open its built-in path.
    ASSERT_TRUE(nginx_.Start({kNginx, "-p", t, "-e", t + "/error.log", "-c", t + "/nginx.conf"}, {},
                             t + "/nginx.out", t + "/nginx.err"));
    ASSERT_TRUE(hosttest::WaitForPort(port_)) << testing::ReadFile(t + "/nginx.err");
  }

  // As HTTP/1.0, which nginx answers unchunked.
  RawResponse Send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& headers = "") {
    std::string request =
        RawRequest(port_, method, path, method == "GET" ? "" : "application/x-www-form-urlencoded",
                   body, headers);
    // The search text includes the line end, so it finds the end of the request line; only its
    // first nine characters, " HTTP/1.1", are replaced and the CRLF stays.
    size_t version = request.find(" HTTP/1.1\r\n");
    if (version != std::string::npos) request.replace(version, 9, " HTTP/1.0");
    return Exchange(port_, request);
  }

  testing::GatewaySite site_;
  testing::TempDir tmp_;
  std::string requests_, socket_;
  // Declared after the two folders, so both processes are destroyed before the files they use.
  hosttest::Process fcgi_, nginx_;
  pid_t activated_ = -1;
  int port_ = 0;
};

TEST_F(NginxFcgiTest, QueryChangeAndErrorAsVeltroCgiAnswersThem) {
  Start({"--allow-origin", "http://partner.example"});
  // The query's page is the gateway's own, byte for byte.
  RawResponse table = Send("POST", "/cgi-bin/veltro", kQuery);
  EXPECT_EQ(table.status, 200) << table.head << table.body;
  // This run has to come before the first delete below, as both pages must be made from the same
  // six orders.
  testing::VeltroRun once = site_.Run({{"ACTION", "SubmitExternalQuery"},
                                       {"DBPATH", ""},
                                       {"DBTYPE", "ACCESS"},
                                       {"DBNAME", "shop"},
                                       {"DBACTION", "Query"},
                                       {"QUERYNAME", "Orders"},
                                       {"FIELDS0", "OrderID, Customer"},
                                       {"FROM0", "Orders"},
                                       {"WHERE0", "Customer = 'c3' OR "},
                                       {"WHERE1", "Qty = 5"}});
  EXPECT_EQ(table.body, testing::ResponseBody(once.output));
  EXPECT_NE(table.body.find("c3"), std::string::npos);
  EXPECT_EQ(table.body.find("c4"), std::string::npos);

  const std::string orders = "SELECT COUNT(*) FROM Orders";
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", std::string(kDelete) + "1").status, 200);
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), orders), "5");
  // Other sites' pages may not change records; an allowed one may.
  EXPECT_EQ(
      Send("POST", "/cgi-bin/veltro", std::string(kDelete) + "2", "Origin: http://evil.example\r\n")
          .status,
      403);
  // Order 2 is still there because the request just before was refused.
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", std::string(kDelete) + "2",
                 "Origin: http://partner.example\r\n")
                .status,
            200);
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", std::string(kDelete) + "3",
                 "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n")
                .status,
            200);  // the site's own page
  // Five orders less 2 and 3. Had the refused request deleted something, this check would still
  // see 3, so the 403 above is what shows the refusal.
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), orders), "3");

  RawResponse error = Send("POST", "/cgi-bin/veltro", "DBNAME=shop");
  EXPECT_EQ(error.status, 500);
  EXPECT_NE(error.body.find("(error #9000)"), std::string::npos) << error.body;
  // The query itself is a valid one, so the 405 is due to the method alone.
  EXPECT_EQ(Send("PUT", "/cgi-bin/veltro?" + std::string(kQuery), "").status, 405);
  // Checked while the workers are still running: a request's files must go when it ends, not when
  // the program stops.
  EXPECT_TRUE(hosttest::FolderEntries(requests_).empty());

  // Stopped, it takes its workers along and removes its socket.
  fcgi_.Stop();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST_F(NginxFcgiTest, SocketHandedOverBySystemd) {
  StartActivated();
  // There is only one worker, so the second round shows that it goes on serving after its first
  // request.
  for (int i = 0; i < 2; ++i) {
    RawResponse table = Send("POST", "/cgi-bin/veltro", kQuery);
    EXPECT_EQ(table.status, 200) << table.head << table.body;
    EXPECT_NE(table.body.find("c5"), std::string::npos);
  }
}

// The value of `key` in a unit file of the tree's systemd/ folder, or "".
std::string UnitValue(const std::string& unit, const std::string& key) {
  std::istringstream lines(testing::ReadFile(std::string(VELTRO_SOURCE_DIR) + "/systemd/" + unit));
  for (std::string line; std::getline(lines, line);) {
    // The "=" is part of the comparison, so a key does not match a longer one that begins with it.
    // The first match wins, and a line with blanks before the key is passed over.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// systemd's own activation tool with the units' socket, command and request
// folder, moved into the test's folder: it holds the socket and starts
// veltro-fcgi only when the first request comes in.
TEST_F(NginxFcgiTest, StartedByTheUnitsOwnSocketActivation) {
  if (access(kSocketActivate, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate is not there";
  const std::string listen = UnitValue("veltro-fcgi.socket", "ListenStream");
  const std::string exec = UnitValue("veltro-fcgi.service", "ExecStart");
  const std::string environment = UnitValue("veltro-fcgi.service", "Environment");
  // These three checks guard the cuts below, which drop a fixed number of leading characters and
  // would otherwise yield a wrong path.
  ASSERT_EQ(listen.rfind("/run/", 0), 0u) << listen;
  ASSERT_EQ(exec.rfind("/usr/bin/veltro-fcgi", 0), 0u) << exec;
  ASSERT_EQ(environment.rfind("TMPDIR=/run/", 0), 0u) << environment;
  const std::string run = tmp_.path() + "/run";
  // Drops "/run" and keeps the slash after it: "/run/a/b.sock" becomes run + "/a/b.sock".
  socket_ = run + listen.substr(4);
  testing::MakeDirs(std::filesystem::path(socket_).parent_path().string());
  const std::string request_folder = run + environment.substr(std::string("TMPDIR=/run").size());
  testing::MakeDirs(request_folder);
  // -E hands the variable on to the program that the tool starts; everything after the tool's own
  // options is that program's command line.
  std::vector<std::string> argv = {kSocketActivate,
                                   "-l",
                                   socket_,
                                   "-E",
                                   "TMPDIR=" + request_folder,
                                   site_.root() + "/bin/veltro-fcgi"};
  // Takes the options from the unit's command line, split at blanks without regard to quotes, and
  // gives them to the copy in the site's bin folder.
  std::istringstream words(exec.substr(std::string("/usr/bin/veltro-fcgi").size()));
  for (std::string word; words >> word;) argv.push_back(word);
  ASSERT_TRUE(fcgi_.Start(argv, {}, tmp_.path() + "/fcgi.out", tmp_.path() + "/fcgi.log"));
  for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(socket_)) << testing::ReadFile(tmp_.path() + "/fcgi.log");
  // The tool turns into veltro-fcgi by exec and so keeps its pid. This link thus names the tool
  // until the first connection and veltro-fcgi after it, which the checks before and after the
  // first request rely on.
  const std::string exe = "/proc/" + std::to_string(fcgi_.pid()) + "/exe";
  EXPECT_NE(std::filesystem::read_symlink(exe).filename(), "veltro-fcgi");
  // Starting nginx opens no connection to the Unix socket; only a request that it passes on does.
  StartNginx();

  RawResponse table = Send("POST", "/cgi-bin/veltro", kQuery);
  EXPECT_EQ(table.status, 200) << table.head << table.body
                               << testing::ReadFile(tmp_.path() + "/fcgi.log");
  EXPECT_NE(table.body.find("c5"), std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink(exe).filename(), "veltro-fcgi");
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", std::string(kDelete) + "3").status, 200);
  EXPECT_EQ(testing::QueryValue(site_.DatabaseFile("shop"), "SELECT COUNT(*) FROM Orders"), "5");
  EXPECT_EQ(Send("POST", "/cgi-bin/veltro", kQuery).status, 200);
  // Nothing of the requests is left in the service's folder.
  EXPECT_TRUE(hosttest::FolderEntries(request_folder).empty());
}

// The socket as systemd makes it from the unit: its folder (root's) with
// DirectoryMode, the socket with SocketGroup and SocketMode. The web server's
// user, not the service's, must get through both to connect.
TEST_F(NginxFcgiTest, TheWebServersGroupReachesTheUnitsSocket) {
  const passwd* web = getpwnam("www-data");
  const std::string group_name = UnitValue("veltro-fcgi.socket", "SocketGroup");
  const group* web_group = getgrnam(group_name.c_str());
  // Root is needed to give the socket to another group and to become www-data in the child.
  if (geteuid() != 0 || web == nullptr || web_group == nullptr) {
    GTEST_SKIP() << "needs root and the users www-data and " << group_name;
  }
  const std::string listen_path = UnitValue("veltro-fcgi.socket", "ListenStream");
  // Base 8 reads the mode as chmod does: "0750" gives rwxr-x---, not the decimal number 750. A key
  // that the unit lacks comes back as "" and makes stoul throw.
  const mode_t folder_mode = std::stoul(UnitValue("veltro-fcgi.socket", "DirectoryMode"), 0, 8);
  const mode_t socket_mode = std::stoul(UnitValue("veltro-fcgi.socket", "SocketMode"), 0, 8);
  const std::string run = tmp_.path() + "/run";
  socket_ = run + listen_path.substr(4);
  const std::string folder = std::filesystem::path(socket_).parent_path().string();
  testing::MakeDirs(folder);
  // The folders above the unit's own must let every user pass, so that the result depends on the
  // unit's modes alone. 0711 allows passing through without listing.
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(run.c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
  const int listener = ListenAt(socket_, 4);
  ASSERT_GE(listener, 0);
  const sockaddr_un address = UnixAddress(socket_);
  // On Linux, connecting needs write permission on the socket file, so its group and mode decide
  // together with the folder's.
  ASSERT_EQ(chown(socket_.c_str(), 0, web_group->gr_gid), 0);
  ASSERT_EQ(chmod(socket_.c_str(), socket_mode), 0);

  pid_t child = fork();
  if (child == 0) {
    // The order is fixed: after setuid the process may no longer change its groups. Clearing the
    // extra groups takes away root's, which could open the way by themselves, and leaves www-data
    // with its primary group only.
    if (setgroups(0, nullptr) != 0 || setgid(web->pw_gid) != 0 || setuid(web->pw_uid) != 0) {
      _exit(2);
    }
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    // The child reports by exit code and never returns into gtest: 0 for connected, 1 for refused,
    // 2 when it could not become www-data. Nobody has to accept, since a connection counts as made
    // once it is in the listener's backlog.
    _exit(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                            : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(listener);
  // WIFEXITED comes first because the exit code means something only for a child that ended by
  // itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "www-data cannot connect to the unit's socket in a folder of mode " << std::oct
      << folder_mode;
}

#ifdef VELTRO_ADMIN_BINARY
TEST_F(NginxFcgiTest, WorkgroupLoginsAreCheckedBeforeTheGateway) {
  const std::string workgroup = tmp_.path() + "/SYSTEM.MDW";
  ASSERT_EQ(testing::AddWorkgroupUser(workgroup, "alice", "s3cret"), "");
  // The workgroup file must exist with its user before this start; the three requests below differ
  // only in their login.
  Start({"--workgroup", workgroup, "--realm", "Shop"});
  RawResponse refused = Send("POST", "/cgi-bin/veltro", kQuery);
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.head.find("WWW-Authenticate: Basic realm=\"Shop\""), std::string::npos);
  EXPECT_EQ(
      Send("POST", "/cgi-bin/veltro", kQuery, "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n").status,
      401);  // alice:wrong
  EXPECT_EQ(
      Send("POST", "/cgi-bin/veltro", kQuery, "Authorization: Basic YWxpY2U6czNjcmV0\r\n").status,
      200);  // alice:s3cret
}
#endif

}  // namespace
}  // namespace veltro
