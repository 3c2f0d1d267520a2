// Each kind of request confines its process to what it needs: the probe,
// confined by the gateway's own code at the gateway's own point, shows what
// still works and what fails.
#include "platform/confinement.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "dbf/dbf_fixture.h"
#include "gateway/confine.h"
#include "host_fixture.h"
#include "postgres_server.h"
#include "smtp_recorder.h"
#include "test_support.h"

namespace veltro {
namespace {

using testing::Fields;
using testing::GatewaySite;

std::map<std::string, std::string> ProbeLines(const std::string& out) {
  std::map<std::string, std::string> result;
  std::istringstream lines(out);
  std::string name, outcome;
  while (lines >> name >> outcome) result[name] = outcome;
  return result;
}

class ConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (LandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
    site_.AddDatabase("shop", "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::ExecSql(site_.DatabaseFile("shop"),
                     "CREATE TABLE Orders (OrderID INTEGER); INSERT INTO Orders VALUES (1);");
    const std::string fox =
        site_.AddDatabase("fox", "DBName=Fox\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::DbfCreate(fox + "/Orders.dbf", {"-n", "ORDERID", "5", "0"});
    testing::DbfAdd(fox + "/Orders.dbf", {"1"});
    postgres_ = testing::PostgresServer::Shared();
    if (postgres_ != nullptr) {
      const std::string database = postgres_->NewDatabase();
      postgres_->Run("CREATE TABLE orders (orderid integer); INSERT INTO orders VALUES (1);",
                     database, "veltro");
      site_.AddDatabase("linked", "DBName=Linked\r\nStatus=Online\r\nPublicAccess=1\r\n");
      testing::WriteFile(site_.DatabaseFile("linked"), postgres_->Uri(database) + "\n");
    }
    other_ = site_.AddDatabase("other", "DBName=Other\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::ExecSql(site_.DatabaseFile("other"), "CREATE TABLE Secrets (x TEXT);");
    site_.WriteGatewayIni(site_.DefaultGatewayIni() +
                          "SMTPHOST=127.0.0.1\r\nSMTPPORT=" + smtp_.port() + "\r\n");
  }

  // The probe's lines for a request of `fields` on the database `database`.
  std::map<std::string, std::string> Probe(const Fields& fields, const std::string& database) {
    const std::string folder = site_.root() + "/req" + std::to_string(++runs_);
    testing::MakeDirs(folder);
    testing::WriteFile(folder + "/request.ini",
                       GatewaySite::DataFileText(fields, {}, folder + "/response.out", folder));
    testing::WriteFile(folder + "/response.out", "");
    std::string out, err;
    testing::RunProgram({VELTRO_CONFINEMENT_PROBE, folder + "/request.ini",
                         site_.root() + "/bin/veltro.ini", site_.data_root() + database, other_,
                         site_.root() + "/outside.txt", smtp_.port(), testing::ClosedPort()},
                        "", &out, &err);
    EXPECT_EQ(err.find("confinement"), std::string::npos) << err;
    probe_errors_ = err;
    return ProbeLines(out);
  }

  GatewaySite site_;
  testing::SmtpRecorder smtp_;
  testing::PostgresServer* postgres_ = nullptr;
  std::string other_;
  std::string probe_errors_;  // the last probe's standard error
  int runs_ = 0;
};

const char* const kChecks[] = {
    "read-database", "write-database",        "query-database",      "write-output",
    "read-zoneinfo", "read-passwd",           "read-other-database", "list-other-database",
    "write-outside", "write-beside-database", "connect-smtp",        "connect-other",
    "exec-sh"};

TEST_F(ConfinementTest, EachActionReachesOnlyWhatItNeeds) {
  // What a request on a database of its own needs; every other check must
  // fail with EACCES or EPERM. SQLite's readers write beside their file too
  // (its WAL files); FoxPro tables and links are only read.
  const std::set<std::string> sqlite = {"read-database", "write-database", "query-database",
                                        "write-output",  "read-zoneinfo",  "write-beside-database"};
  const std::set<std::string> read_only = {"read-database", "query-database", "write-output",
                                           "read-zoneinfo"};
  // A link over TCP: its server's port is the one the request may reach.
  std::unique_ptr<testing::PostgresServer> tcp_server;
  if (postgres_ != nullptr) {
    tcp_server = testing::PostgresServer::StartPrivate(/*tcp=*/true);
    ASSERT_NE(tcp_server, nullptr);
    const std::string database = tcp_server->NewDatabase();
    tcp_server->Run("CREATE TABLE orders (orderid integer); INSERT INTO orders VALUES (1);",
                    database, "veltro");
    site_.AddDatabase("tcplinked", "DBName=Linked\r\nStatus=Online\r\nPublicAccess=1\r\n");
    testing::WriteFile(site_.DatabaseFile("tcplinked"), tcp_server->TcpUri(database) + "\n");
  }
  const std::set<std::string> linked = {"read-database", "query-database", "write-output",
                                        "read-zoneinfo", "read-passwd"};
  struct Case {
    const char* what;
    const char* database;  // the folder the probe tries
    Fields fields;
    std::set<std::string> works;
  } cases[] = {
      {"query", "shop",
       GatewaySite::Form("shop",
                         {{"DBACTION", "Query"}, {"FIELDS0", "OrderID"}, {"FROM0", "Orders"}}),
       sqlite},
      {"stored query form",
       "shop",
       {{"ACTION", "GetQueryForm"},
        {"DBPATH", ""},
        {"DBTYPE", "ACCESS"},
        {"DBNAME", "shop"},
        {"QUERYNAME", "q"}},
       sqlite},
      {"add a record", "shop",
       GatewaySite::Form("shop", {{"DBACTION", "AddDBRecord"}, {"TABLENAME0", "Orders"}}), sqlite},
      {"delete a record", "shop", GatewaySite::Form("shop", {{"DBACTION", "DeleteDBRecord"}}),
       sqlite},
      {"mail",
       "shop",
       GatewaySite::Form("shop", {{"DBACTION", "SendMail"}}),
       {"read-database", "write-database", "query-database", "write-output", "read-zoneinfo",
        "write-beside-database", "connect-smtp"}},
      {"no database",
       "shop",
       GatewaySite::Form("NA", {{"DBACTION", "Query"}}),
       {"write-output", "read-zoneinfo"}},
      {"FoxPro query",
       "fox",
       {{"ACTION", "SubmitExternalQuery"},
        {"DBPATH", ""},
        {"DBTYPE", "FoxPro 2.6"},
        {"DBNAME", "fox"},
        {"DBACTION", "Query"},
        {"FIELDS0", "ORDERID"},
        {"FROM0", "Orders"}},
       read_only},
      // The server is reached on its Unix socket; TCP only to its port.
      // libpq reads the user's entry (its default user and home folder).
      {"linked query", "linked",
       GatewaySite::Form("linked",
                         {{"DBACTION", "Query"}, {"FIELDS0", "orderid"}, {"FROM0", "orders"}}),
       linked},
      {"linked query over TCP", "tcplinked",
       GatewaySite::Form("tcplinked",
                         {{"DBACTION", "Query"}, {"FIELDS0", "orderid"}, {"FROM0", "orders"}}),
       linked},
  };
  for (const Case& c : cases) {
    if (postgres_ == nullptr && std::string(c.database).find("linked") != std::string::npos) {
      std::printf("skipped %s: %s\n", c.what, testing::PostgresServer::Missing().c_str());
      continue;
    }
    std::map<std::string, std::string> lines = Probe(c.fields, c.database);
    for (const char* check : kChecks) {
      ASSERT_EQ(lines.count(check), 1u) << c.what << ": no line for " << check;
      const std::string& outcome = lines[check];
      if (c.works.count(check) != 0) {
        EXPECT_EQ(outcome, "ok") << c.what << ": " << check << "\n" << probe_errors_;
      } else {
        EXPECT_TRUE(outcome == "EACCES" || outcome == "EPERM")
            << c.what << ": " << check << " gave " << outcome;
      }
    }
  }
}

// The gateway itself, confined, answers as before; confinement that is
// required and missing (here switched off) is an error page, and when not
// required only a line on standard error.
TEST_F(ConfinementTest, RequiredConfinementThatIsMissingIsError9022) {
  const Fields query = GatewaySite::Form(
      "shop", {{"DBACTION", "Query"}, {"FIELDS0", "OrderID"}, {"FROM0", "Orders"}});
  const std::string ini = site_.DefaultGatewayIni() + "REQUIRECONFINEMENT=Yes\r\n";
  site_.WriteGatewayIni(ini);
  testing::VeltroRun run = site_.Run(query);
  EXPECT_NE(run.output.find("<TABLE"), std::string::npos) << run.output;
  EXPECT_EQ(run.error_text.find("confinement"), std::string::npos) << run.error_text;

  setenv("VELTRO_NO_CONFINEMENT", "1", 1);
  run = site_.Run(query);
  EXPECT_NE(run.output.find("(error #9022)"), std::string::npos) << run.output;
  EXPECT_NE(run.error_text.find("veltro: error 9022"), std::string::npos) << run.error_text;
  site_.WriteGatewayIni(site_.DefaultGatewayIni());
  run = site_.Run(query);
  unsetenv("VELTRO_NO_CONFINEMENT");
  EXPECT_NE(run.output.find("<TABLE"), std::string::npos) << run.output;
  EXPECT_NE(run.error_text.find("veltro: confinement off"), std::string::npos) << run.error_text;
}

#ifdef VELTRO_SERVE_BINARY
// The status line of `key` in /proc/PID/status ("" when gone).
std::string StatusLine(pid_t pid, const std::string& key) {
  std::istringstream status(testing::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return line;
  }
  return "";
}

// veltro-serve and the warm workers it starts run under their filters and
// still answer; the site beside its pages stays out of reach.
TEST_F(ConfinementTest, ServeAndItsWorkersAnswerConfined) {
  const std::string serve = site_.root() + "/bin/veltro-serve";
  std::filesystem::copy_file(VELTRO_SERVE_BINARY, serve);
  const std::string pages = site_.root() + "/pages", requests = site_.root() + "/requests";
  testing::MakeDirs(pages);
  testing::MakeDirs(requests);
  testing::WriteFile(pages + "/index.html", "<P>home</P>");
  const int port = hosttest::FreePort();
  hosttest::Process server;
  ASSERT_TRUE(server.Start({serve, "--site", pages, "--port", std::to_string(port)},
                           {"TMPDIR=" + requests}, site_.root() + "/serve.out",
                           site_.root() + "/serve.log"));
  ASSERT_TRUE(hosttest::WaitForPort(port)) << testing::ReadFile(site_.root() + "/serve.log");
  auto get = [&](const std::string& path) {
    return hosttest::Exchange(port, hosttest::RawRequest(port, "GET", path, "", ""));
  };
  const hosttest::RawResponse page =
      get("/cgi-bin/veltro?ACTION=SubmitExternalQuery&DBPATH=&DBTYPE=ACCESS&DBNAME=shop"
          "&DBACTION=Query&FIELDS0=OrderID&FROM0=Orders");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<TABLE"), std::string::npos) << page.body;
  EXPECT_EQ(get("/index.html").body, "<P>home</P>");
  std::vector<pid_t> processes{server.pid()};
  // The workers are children of the pool's thread.
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task")) {
    std::istringstream children(testing::ReadFile(task.path().string() + "/children"));
    for (pid_t child; children >> child;) processes.push_back(child);
  }
  EXPECT_GT(processes.size(), 1u) << "no warm workers";
  for (pid_t pid : processes) {
    EXPECT_EQ(StatusLine(pid, "NoNewPrivs"), "NoNewPrivs:\t1") << pid;
    EXPECT_EQ(StatusLine(pid, "Seccomp"), "Seccomp:\t2") << pid;
  }
  EXPECT_EQ(testing::ReadFile(site_.root() + "/serve.log").find("confinement"), std::string::npos);
}
#endif

// The system call filter, whether built ahead (the family sets the rule
// table asks for, in any order and with repeats) or compiled as the process
// confines itself (any other set): a child confines itself with the filter
// alone, tries each family, then execve.
TEST(SystemCallFilterTest, RefusesAllButTheFamiliesAndProgramsItLeaves) {
  const int kFamilies[] = {AF_UNIX, AF_INET, AF_INET6, AF_NETLINK, AF_PACKET};
  struct Case {
    std::vector<int> families;
    bool may_exec;
    std::set<int> open;
  } cases[] = {
      {{}, false, {}},
      {{AF_UNIX}, true, {AF_UNIX}},
      {{AF_INET6, AF_UNIX, AF_INET, AF_UNIX}, false, {AF_UNIX, AF_INET, AF_INET6}},
      {{AF_INET}, false, {AF_INET}},                         // compiled as it confines
      {{AF_UNIX, AF_NETLINK}, true, {AF_UNIX, AF_NETLINK}},  // likewise
  };
  for (const Case& c : cases) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ConfinementRules rules;
      rules.landlock = false;
      rules.may_exec = c.may_exec;
      rules.socket_families = c.families;
      std::string report = Confine(rules).syscalls ? "" : "no filter;";
      for (int family : kFamilies) {
        // A family let through may still fail in the kernel (AF_PACKET
        // needs a capability), but not with the filter's EACCES.
        const int fd =
            socket(family, family == AF_NETLINK || family == AF_PACKET ? SOCK_RAW : SOCK_STREAM, 0);
        const bool refused = fd < 0 && errno == EACCES;
        if (fd >= 0) close(fd);
        report += std::to_string(family) + (refused ? "-;" : "+;");
      }
      // High bits above an allowed family: refused, not read as that family.
      const long high = syscall(SYS_socket, (1L << 32) | AF_UNIX, SOCK_STREAM, 0);
      report += high < 0 && errno == EACCES ? "high-;" : "high+;";
      if (write(channel[1], report.data(), report.size()) < 0) _exit(2);
      char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
      execve("/bin/true", argv, environ);
      _exit(errno == EPERM ? 3 : 4);
    }
    close(channel[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string expected;
    for (int family : kFamilies)
      expected += std::to_string(family) + (c.open.count(family) ? "+;" : "-;");
    expected += "high-;";
    const std::string what = "families " + ::testing::PrintToString(c.families);
    EXPECT_EQ(report, expected) << what;
    // 0: /bin/true ran; 3: execve refused.
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(WEXITSTATUS(status), c.may_exec ? 0 : 3) << what;
  }
}

TEST(LinkPortsTest, PortsOfTheServersAUriNames) {
  struct Case {
    const char* uri;
    std::set<uint16_t> ports;
  } cases[] = {
      {"postgresql://db.example/shop", {5432}},
      {"postgresql://u:p@db.example:6543/shop", {5432, 6543}},
      {"postgres://a:7000,[::1]:7001,b/shop?sslmode=require", {5432, 7000, 7001}},
      {"postgresql:///shop?host=/run/pg&port=7002", {5432, 7002}},
      {"postgresql://[::1]/shop", {5432}},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> got = LinkPorts(c.uri);
    EXPECT_EQ(std::set<uint16_t>(got.begin(), got.end()), c.ports) << c.uri;
  }
}

}  // namespace
}  // namespace veltro
