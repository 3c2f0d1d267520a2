/*
 * Runs a server process on a loopback port, talks to it over raw sockets and prepares the site
 * files for it. The helpers can be chained: FreePort picks a port, Process::Start launches the
 * program, WaitForPort polls until it accepts, Exchange sends the text RawRequest builds, and
 * Process::Stop or WaitForExit reaps the child. The waits for a port or an exit are bounded polls,
 * so a silent server does not hold them up forever.
 */
#include "host_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace veltro {
namespace hosttest {
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawResponse Exchange(int port, const std::string& request) {
  RawResponse response;
  int fd = Connect(port);
  if (fd < 0) return response;
  timeval timeout{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // A server may answer and stop reading before the whole body is sent.
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string text;
  char buffer[65536];
  // Reads until the peer closes or one recv waits 60 seconds, which is why RawRequest asks for
  // Connection: close.
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t end = text.find("\r\n\r\n");
  response.head = text.substr(0, end);
  response.body = end == std::string::npos ? "" : text.substr(end + 4);
  if (text.size() > 12 && text.compare(0, 5, "HTTP/") == 0) {
    // In "HTTP/1.1 200 OK" the space is at index 8, so atoi starts at 9 and stops after 200.
    response.status = std::atoi(text.c_str() + text.find(' ') + 1);
  }
  return response;
}

std::string RawRequest(int port, const std::string& method, const std::string& path,
                       const std::string& content_type, const std::string& body,
                       const std::string& extra_headers) {
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
  if (method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // extra_headers goes in as it stands, so each header in it must end with its own CR LF.
  return request + extra_headers + "Connection: close\r\n\r\n" + body;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the zeroed address, which makes the kernel choose an unused one;
  // getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port) {
  for (int i = 0; i < 500; ++i) {
    int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Process::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& stdout_file, const std::string& stderr_file) {
  // The entries of env come before the inherited ones, so a getenv that returns the first match
  // sees the caller's value.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int out = open(stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    // execve searches no PATH, so argv[0] must be a path to the program. It returns only on
    // failure, and the parent then sees exit code 127.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return true;
}

void Process::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the loop has already reaped the child, this waitpid returns -1, not 0, so SIGKILL goes only
  // to a child still running after about 5 seconds.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// Returns the raw wait status, so exit code 1 reads as 256 on Linux until WEXITSTATUS decodes it.
// A timeout gives -1 and keeps pid_, so Stop can still end the child.
int Process::WaitForExit(int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A folder that cannot be opened gives the same empty list as an empty one, and the names come
// unsorted, in readdir's order.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void AddShopDatabase(testing::GatewaySite& site, int rows) {
  site.AddDatabase("shop",
                   "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n"
                   "TabularReportAllowed=1\r\n");
  std::string sql =
      "CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, Customer TEXT, Qty INTEGER);";
  for (int i = 1; i <= rows; ++i) {
    sql += "INSERT INTO Orders VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) + "', " +
           std::to_string(i) + ");";
  }
  testing::ExecSql(site.DatabaseFile("shop"), sql);
}

// Needs the database AddShopDatabase makes, and repeats its settings with RecordDeleteAllowed
// added. CREATE TABLE here has no IF NOT EXISTS, so it suits one call per site.
void AllowShopDeletes(testing::GatewaySite& site) {
  testing::WriteFile(site.data_root() + "shop/shop.ini",
                     "DBName=Shop\r\nStatus=Online\r\nPublicAccess=1\r\n"
                     "TabularReportAllowed=1\r\nRecordDeleteAllowed=1\r\n");
  testing::ExecSql(site.DatabaseFile("shop"),
                   "CREATE TABLE WWWSecurity (TableName TEXT, RecID TEXT, RecWritePublic TEXT);"
                   "INSERT INTO WWWSecurity VALUES ('Orders', 'NEW', 'Yes');");
}

// The script's argument is a file whose Output File= line names where to write the reply; tr
// strips the carriage return that would otherwise end up in that name. The reply is a plain-text
// header followed by a copy of the argument file.
void WriteEchoGateway(const std::string& path) {
  testing::WriteFile(path,
                     "#!/bin/sh\n"
                     "out=$(sed -n 's/^Output File=//p' \"$1\" | tr -d '\\r')\n"
                     "{ printf 'Content-type: text/plain\\r\\n\\r\\n'; cat \"$1\"; } > \"$out\"\n");
  chmod(path.c_str(), 0755);
}

}  // namespace hosttest
}  // namespace veltro
