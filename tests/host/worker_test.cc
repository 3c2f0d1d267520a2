// Warm workers: the real gateway serving one request after another in one
// process must answer each exactly as a run of its own would, and keep
// nothing of one request for the next. Stand-in workers show the faults.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "host/gateway_process.h"
#include "host/worker_pool.h"
#include "host_fixture.h"
#include "test_support.h"

namespace veltro {
namespace {

using host::RunResult;
using host::WorkerPool;
using testing::CgiValues;
using testing::Fields;
using testing::GatewaySite;

// What of a process could carry a request's traces: its descriptors (by
// target), title, umask and children.
struct ProcessState {
  std::vector<std::string> descriptors;
  std::string title, umask, children;
  bool operator==(const ProcessState& o) const {
    return descriptors == o.descriptors && title == o.title && umask == o.umask &&
           children == o.children;
  }
};

ProcessState StateOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessState state;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code ignored;
    state.descriptors.push_back(entry.path().filename().string() + " -> " +
                                std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  std::sort(state.descriptors.begin(), state.descriptors.end());
  state.title = testing::ReadFile(proc + "/cmdline");
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) state.umask = line;
  }
  state.children = testing::ReadFile(proc + "/task/" + std::to_string(pid) + "/children");
  return state;
}

std::ostream& operator<<(std::ostream& os, const ProcessState& s) {
  for (const std::string& d : s.descriptors) os << d << "\n";
  return os << s.title << "\n" << s.umask << "\nchildren: " << s.children;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosttest::AddShopDatabase(site_, 6);
    std::string folder = site_.AddDatabase(
        "secure", "DBName=Secure\r\nStatus=Online\r\nPublicAccess=0\r\nTabularReportAllowed=1\r\n");
    testing::ExecSql(site_.DatabaseFile("secure"),
                     "CREATE TABLE Secrets (x TEXT); INSERT INTO Secrets VALUES ('s3cr3t-row');");
#ifdef VELTRO_ADMIN_BINARY
    ASSERT_EQ(testing::AddWorkgroupUser(folder + "/SYSTEM.MDW", "alice", "s3cret"), "");
#else
    GTEST_SKIP() << "veltro-admin is not built";
#endif
  }

  // Writes a data file for `fields` into a folder of its own; gives its path.
  std::string DataFile(const Fields& fields, const CgiValues& cgi = CgiValues()) {
    const std::string folder = site_.root() + "/req" + std::to_string(++files_);
    testing::MakeDirs(folder);
    testing::WriteFile(folder + "/request.ini",
                       GatewaySite::DataFileText(fields, cgi, folder + "/response.out", folder));
    return folder + "/request.ini";
  }

  // The page, without the error page's Date line: the two runs of a
  // comparison may fall in different seconds.
  static std::string OutputOf(const std::string& data_file) {
    return testing::WithoutDateLine(
        testing::ReadFile(data_file.substr(0, data_file.rfind('/')) + "/response.out"));
  }

  // The page one exec gives and the page the worker gives, for one request.
  std::pair<std::string, std::string> BothWays(WorkerPool& pool, const Fields& fields,
                                               const CgiValues& cgi = CgiValues()) {
    const std::string once = DataFile(fields, cgi), warm = DataFile(fields, cgi);
    EXPECT_EQ(host::RunGatewayProgram(site_.executable(), once, 30), RunResult::kFinished);
    EXPECT_EQ(pool.Run(warm, 30), RunResult::kFinished);
    return {OutputOf(once), OutputOf(warm)};
  }

  GatewaySite site_;
  int files_ = 0;
};

Fields SecureQuery(Fields more) {
  Fields fields =
      GatewaySite::Form("secure", {{"DBACTION", "Query"}, {"FIELDS0", "x"}, {"FROM0", "Secrets"}});
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

TEST_F(WorkerTest, RequestsOfTwoDatabasesThroughOneWorkerLeaveNothingBehind) {
  WorkerPool pool(site_.executable(), 1, 1000);
  ASSERT_EQ(pool.IdleWorkers().size(), 1u);
  const pid_t worker = pool.IdleWorkers()[0];
  const ProcessState start = StateOf(worker);
  CgiValues web_alice;
  web_alice.authenticated_username = "alice";
  web_alice.authenticated_password = "s3cret";

  struct Case {
    const char* what;
    Fields fields;
    CgiValues cgi;
    const char* shows;  // a text the page holds
  } cases[] = {
      {"signed on", SecureQuery({{"UID", "alice"}, {"PWD", "s3cret"}}), {}, "s3cr3t-row"},
      {"then no login", SecureQuery({}), {}, "9007"},
      {"web login", SecureQuery({}), web_alice, "s3cr3t-row"},
      {"then a wrong one", SecureQuery({{"UID", "alice"}, {"PWD", "guess"}}), {}, "9006"},
      {"public database",
       GatewaySite::Form("shop",
                         {{"DBACTION", "Query"}, {"FIELDS0", "OrderID"}, {"FROM0", "Orders"}}),
       {},
       "<TABLE"},
      {"its table from the other one",
       GatewaySite::Form("shop", {{"DBACTION", "Query"}, {"FIELDS0", "x"}, {"FROM0", "Secrets"}}),
       {},
       "Secrets"},
      {"no database", GatewaySite::Form("nowhere", {{"DBACTION", "Query"}}), {}, "9004"},
      {"no login after all", SecureQuery({}), {}, "9007"},
  };
  for (const Case& c : cases) {
    auto [once, warm] = BothWays(pool, c.fields, c.cgi);
    EXPECT_EQ(warm, once) << c.what;
    EXPECT_NE(warm.find(c.shows), std::string::npos) << c.what << "\n" << warm;
    if (std::string(c.shows) != "s3cr3t-row") {
      EXPECT_EQ(warm.find("s3cr3t-row"), std::string::npos) << c.what;
    }
    ASSERT_EQ(pool.IdleWorkers(), std::vector<pid_t>{worker}) << c.what;
    EXPECT_EQ(StateOf(worker), start) << c.what;
    // No lock of either database outlives its request.
    for (const char* db : {"shop", "secure"}) {
      testing::ExecSql(site_.DatabaseFile(db), "BEGIN EXCLUSIVE; COMMIT;");
    }
  }
}

TEST_F(WorkerTest, SettingsAndBoundsAreEachRequestsOwn) {
  WorkerPool pool(site_.executable(), 1, 1000);
  const pid_t worker = pool.IdleWorkers().at(0);
  const Fields slow = GatewaySite::Form(
      "shop", {{"DBACTION", "Query"},
               {"FIELDS0", "OrderID"},
               {"FROM0", "Orders"},
               {"WHERE0",
                "OrderID > (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                "SELECT count(*) FROM n)"}});
  const Fields quick = GatewaySite::Form(
      "shop", {{"DBACTION", "Query"}, {"FIELDS0", "OrderID"}, {"FROM0", "Orders"}});
  // The settings file is read for each request: a bound set now holds now.
  site_.WriteGatewayIni(site_.DefaultGatewayIni() + "MAXCPUSECONDS=1\r\n");
  auto [once, warm] = BothWays(pool, slow);
  EXPECT_EQ(warm, once);
  EXPECT_NE(warm.find("9021"), std::string::npos) << warm;
  // The page past its CPU bound ended that worker; a new one serves the next.
  ASSERT_EQ(pool.IdleWorkers().size(), 1u);
  EXPECT_NE(pool.IdleWorkers()[0], worker);
  site_.WriteGatewayIni(site_.DefaultGatewayIni() + "MAXOUTPUTBYTES=300\r\n");
  std::tie(once, warm) = BothWays(pool, quick);
  EXPECT_EQ(warm, once);
  EXPECT_NE(warm.find("9020"), std::string::npos) << warm;  // past 300 bytes

  site_.WriteGatewayIni(site_.DefaultGatewayIni());
  std::tie(once, warm) = BothWays(pool, quick);
  EXPECT_EQ(warm, once);
  EXPECT_NE(warm.find("<TABLE"), std::string::npos) << warm;
}

// A stand-in worker: answers "ready", then runs `step` (shell text, with
// the data file's path in $data) for each path and answers "done".
std::string WriteStandInWorker(const std::string& folder, const std::string& step) {
  const std::string path = folder + "/stand-in";
  testing::WriteFile(path, "#!/bin/sh\necho ready >&3\nwhile read -r data <&3; do " + step +
                               "; echo done >&3; done\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(WorkerPoolTest, FaultsEndOneRequestAndTheWorkerIsReplaced) {
  testing::TempDir tmp;
  struct Case {
    const char* what;
    const char* step;
    RunResult first;
    bool cancelled;  // the client gave up meanwhile
  } cases[] = {
      {"crash", "case $data in *crash*) kill -SEGV $$;; esac", RunResult::kCrashed, false},
      {"error exit", "case $data in *crash*) exit 3;; esac", RunResult::kCrashed, false},
      {"past its time", "case $data in *crash*) sleep 30;; esac", RunResult::kTimedOut, false},
      {"abandoned", "case $data in *crash*) sleep 30;; esac", RunResult::kCancelled, true},
  };
  for (const Case& c : cases) {
    WorkerPool pool(WriteStandInWorker(tmp.path(), c.step), 2, 1000);
    std::vector<pid_t> before = pool.IdleWorkers();
    ASSERT_EQ(before.size(), 2u) << c.what;
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    if (c.cancelled) {
      ASSERT_EQ(write(cancel[1], "x", 1), 1);
    }
    EXPECT_EQ(pool.Run("/x/crash", c.cancelled ? 30 : 1, cancel[0]), c.first) << c.what;
    close(cancel[0]);
    close(cancel[1]);
    std::vector<pid_t> after = pool.IdleWorkers();
    ASSERT_EQ(after.size(), 2u) << c.what;
    EXPECT_EQ(std::count(after.begin(), after.end(), before[1]), 0) << c.what;  // replaced
    EXPECT_NE(kill(before[1], 0), 0) << c.what;                                 // and reaped
    EXPECT_EQ(pool.Run("/x/fine", 1), RunResult::kFinished) << c.what;
  }
}

TEST(WorkerPoolTest, WorkerIsReplacedAfterItsRequestsAndAStartFailureIsReported) {
  testing::TempDir tmp;
  WorkerPool pool(WriteStandInWorker(tmp.path(), "true"), 1, 3);
  const pid_t first = pool.IdleWorkers().at(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.Run("/x/a", 5), RunResult::kFinished);
  EXPECT_NE(pool.IdleWorkers().at(0), first);
  // Connection threads come and go; the workers that replace theirs stay.
  for (int i = 0; i < 3; ++i) {
    std::thread([&pool] { EXPECT_EQ(pool.Run("/x/a", 5), RunResult::kFinished); }).join();
  }
  EXPECT_EQ(pool.Run("/x/a", 5), RunResult::kFinished);

  WorkerPool none(tmp.path() + "/missing", 1, 3);
  EXPECT_TRUE(none.IdleWorkers().empty());
  EXPECT_EQ(none.Run("/x/a", 5), RunResult::kNotStarted);
  // A one-shot program never says it is ready.
  testing::WriteFile(tmp.path() + "/one-shot", "#!/bin/sh\nexit 0\n");
  chmod((tmp.path() + "/one-shot").c_str(), 0755);
  WorkerPool one_shot(tmp.path() + "/one-shot", 1, 3);
  EXPECT_EQ(one_shot.Run("/x/a", 5), RunResult::kNotStarted);
}

}  // namespace
}  // namespace veltro
