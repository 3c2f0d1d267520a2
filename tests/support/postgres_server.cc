/*
 * Drives a throwaway PostgreSQL server through its own command-line programs, each run as a child
 * process by RunServerProgram and judged by exit status. A server comes up in the order
 * MakeFolder, initdb or pg_basebackup, then Launch. Its temporary folder holds the data, the log
 * and the socket, so folder_ is also the host that clients connect to, and an empty folder_ means
 * there is nothing to clean up. Shared keeps one instance for the process, which a gtest
 * environment stops; StartPrivate and StartStandby give ownership to the caller.
 */
#include "support/postgres_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/host_fixture.h"
#include "support/test_support.h"

namespace veltro {
namespace testing {
namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

// Runs `program` of the server's folder of programs, as `postgres` when the
// tests run as root, in `folder` (the build folder may be closed to that
// user); gives the exit status and the output of both streams.
int RunServerProgram(const std::string& folder, const std::vector<std::string>& args,
                     std::string* output) {
  // The child opens this log before runuser changes the user, so `postgres` only inherits the
  // descriptors. The name is fixed, so two calls for one folder must not overlap.
  const std::string log = folder + "/.run.log";
  std::vector<std::string> argv;
  // "--" keeps runuser from reading the program's options as its own. The switch of user is needed
  // because PostgreSQL refuses to run as root.
  if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  argv.push_back(kBin + args[0]);
  argv.insert(argv.end(), args.begin() + 1, args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
    // the test program. 126 means the folder could not be entered, 127 that the program could not
    // be executed.
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *output = ReadFile(log);
  unlink(log.c_str());
  // A program killed by a signal gives 128 plus its number, so SIGKILL (9) gives 137 and can't
  // pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives a reference to the pointer, so that Shared can set it. The object is never deleted;
// TearDown stops the server and removes its folder instead.
PostgresServer*& Instance() {
  static PostgresServer* server = nullptr;
  return server;
}

// Stops the program's server when its tests end.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (Instance() != nullptr) Instance()->Stop();
  }
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

}  // namespace

PostgresServer* PostgresServer::Shared() {
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed start is not repeated by each test that asks; they get
    // nullptr at once.
    tried = true;
    auto server = std::unique_ptr<PostgresServer>(new PostgresServer);
    if (server->Start()) Instance() = server.release();
  }
  return Instance();
}

std::string PostgresServer::Missing() {
  return std::string("PostgreSQL 15 (") + kBin + ") is not installed or did not start";
}

bool PostgresServer::MakeFolder() {
  // Checked before anything is created: a machine without PostgreSQL gives false with no recorded
  // failure, which lets tests skip.
  if (access((std::string(kBin) + "postgres").c_str(), X_OK) != 0) return false;
  char name[] = "/tmp/veltro-pg-XXXXXX";
  if (mkdtemp(name) == nullptr) return false;
  folder_ = name;
  // mkdtemp made the folder as root, but initdb and the server run as `postgres` and must write in
  // it.
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    if (user == nullptr || chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      return false;  // the destructor removes the folder
    }
  }
  chmod(folder_.c_str(), 0700);
  return true;
}

bool PostgresServer::Launch() {
  std::string output;
  const std::string data = folder_ + "/data";
  const std::string options =
      "-k " + folder_ +
      (tcp_port_ != 0 ? " -p " + std::to_string(tcp_port_) + " -c listen_addresses=127.0.0.1"
                      : std::string(" -c listen_addresses=''")) +
      " -c fsync=off -c max_connections=60";
  // With -w, pg_ctl returns only once the server is ready or 30 seconds have passed, so callers
  // may run psql right after a success.
  if (RunServerProgram(folder_,
                       {"pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-w", "-t", "30", "-o",
                        options, "start"},
                       &output) != 0) {
    ADD_FAILURE() << "the server did not start:\n" << output << ReadFile(folder_ + "/server.log");
    return false;
  }
  running_ = true;
  return true;
}

bool PostgresServer::Start() {
  if (!MakeFolder()) return false;
  std::string output;
  const std::string data = folder_ + "/data";
  // Trust authentication lets the URIs go without a password, and the C locale makes text sort by
  // bytes on any machine.
  if (RunServerProgram(folder_,
                       {"initdb", "-D", data, "-U", "postgres", "--auth=trust", "--no-sync", "-E",
                        "UTF8", "--locale=C"},
                       &output) != 0) {
    ADD_FAILURE() << "initdb failed:\n" << output;
    return false;
  }
  if (!Launch()) {
    return false;
  }
  // Must exist before NewDatabase, which names it as owner. A failure here throws instead of
  // giving false.
  Run("CREATE ROLE veltro LOGIN NOSUPERUSER NOBYPASSRLS");
  return true;
}

std::unique_ptr<PostgresServer> PostgresServer::StartPrivate(bool tcp) {
  auto server = std::unique_ptr<PostgresServer>(new PostgresServer);
  // Set before Start, since Launch builds its options from it. Restart reuses the number, so URIs
  // handed out earlier stay valid.
  if (tcp) server->tcp_port_ = hosttest::FreePort();
  if (!server->Start()) return nullptr;
  return server;
}

// Needs no initdb and creates no role: the copied data already holds both. The standby follows
// this server through its socket folder, so this server has to be running for the copy and for
// later changes to arrive.
std::unique_ptr<PostgresServer> PostgresServer::StartStandby() const {
  auto standby = std::unique_ptr<PostgresServer>(new PostgresServer);
  if (!standby->MakeFolder()) return nullptr;
  std::string output;
  // -R writes the settings that make it follow this server.
  if (RunServerProgram(standby->folder_,
                       {"pg_basebackup", "-D", standby->folder_ + "/data", "-R", "-X", "stream",
                        "-h", folder_, "-U", "postgres", "--no-sync", "-c", "fast"},
                       &output) != 0) {
    ADD_FAILURE() << "pg_basebackup failed:\n" << output;
    return nullptr;
  }
  if (!standby->Launch()) {
    return nullptr;
  }
  return standby;
}

void PostgresServer::Halt() {
  if (!running_) return;
  std::string output;
  // A fast stop ends the sessions but still shuts down in order, leaving data that Restart can
  // open. Stop uses the immediate mode, as its data is deleted next.
  RunServerProgram(folder_, {"pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "stop"},
                   &output);
  running_ = false;
}

bool PostgresServer::Restart() { return running_ || Launch(); }

void PostgresServer::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop. A halted server
  // still gets past this and loses its folder.
  if (folder_.empty()) return;
  if (running_) {
    running_ = false;
    std::string output;
    RunServerProgram(folder_, {"pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"},
                     &output);
  }
  RemoveTree(folder_);
  folder_.clear();
}

PostgresServer::~PostgresServer() { Stop(); }

// psql sends the whole string as one query, so several statements share a transaction unless they
// control it themselves; CREATE DATABASE therefore has to come alone. -X keeps a personal psqlrc
// out.
void PostgresServer::Run(const std::string& sql, const std::string& database,
                         const std::string& user) const {
  std::string output;
  if (RunServerProgram(folder_,
                       {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", folder_, "-p",
                        PortNumber(), "-U", user, "-d", database, "-c", sql},
                       &output) != 0) {
    throw std::runtime_error("psql failed: " + output);
  }
}

// "SELECT 3" prints "3\n" and gives "3". Null and an empty string both give "", newlines ending
// the value itself are cut too, and a notice would show up in the result because both streams
// share one log.
std::string PostgresServer::Query(const std::string& sql, const std::string& database,
                                  const std::string& user) const {
  std::string output;
  if (RunServerProgram(folder_,
                       {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", folder_,
                        "-p", PortNumber(), "-U", user, "-d", database, "-c", sql},
                       &output) != 0) {
    throw std::runtime_error("psql failed: " + output);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string PostgresServer::NewDatabase() {
  // In process 812 the second name is "t812_2": it starts with a letter and needs no quoting in
  // SQL.
  const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  Run("CREATE DATABASE " + name + " OWNER veltro");
  return name;
}

// A plain slash would end the host part of the URI. libpq decodes the host and takes one starting
// with a slash as a socket folder.
std::string PostgresServer::UriHost() const {
  std::string host;
  for (char c : folder_) {
    if (c == '/') {
      host += "%2F";
    } else {
      host += c;
    }
  }
  return host;
}

std::string PostgresServer::Uri(const std::string& database, const std::string& user) const {
  return "postgresql://" + user + "@" + UriHost() + PortSuffix() + "/" + database;
}

std::string PostgresServer::TcpUri(const std::string& database, const std::string& user) const {
  return "postgresql://" + user + "@127.0.0.1" + PortSuffix() + "/" + database;
}

std::string PostgresServer::PortSuffix() const {
  return tcp_port_ != 0 ? ":" + PortNumber() : std::string();
}

// The port is part of the socket's file name, so psql needs it even without TCP. Servers can share
// 5432 because their folders differ.
std::string PostgresServer::PortNumber() const {
  return std::to_string(tcp_port_ != 0 ? tcp_port_ : 5432);
}

}  // namespace testing
}  // namespace veltro
