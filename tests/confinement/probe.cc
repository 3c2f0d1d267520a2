// confinement_probe DATAFILE SETTINGS DATABASE OTHER_DATABASE OUTSIDE_FILE SMTP_PORT OTHER_PORT:
// reads the request of DATAFILE as the gateway does and, at the point where
// the gateway confines itself, confines itself through the same code, then
// tries what the request needs and what it must not reach, one line each:
// "NAME ok" or "NAME ERRNO" (a name like EACCES). DATABASE and OTHER_DATABASE
// are database folders, the request's own (or one a request without a
// database must not reach) and another; the request's engine then reads the
// table Orders of DATABASE (a SQLite file, a FoxPro folder or a link to a
// PostgreSQL server).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi/cgi.h"
#include "db/engines/engines.h"
#include "db/postgres/pg_link.h"
#include "gateway/confine.h"
#include "gateway/gateway.h"
#include "platform/platform.h"

namespace veltro {
namespace {

void Say(const char* name, int error) {
  std::printf("%s %s\n", name, error == 0 ? "ok" : strerrorname_np(error));
  std::fflush(stdout);
}

int OpenError(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int ConnectError(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = rc == 0 ? 0 : errno;
  close(fd);
  return error;
}

// Runs `sql` on the database file; 0, or the errno SQLite saw, or EIO.
int SqlError(const std::string& file, const char* sql, bool write) {
  // SQLite falls back to reading where it may not write: ask the file first.
  if (write) {
    const int error = OpenError(file, O_RDWR);
    if (error != 0) return error;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                           nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  int error = 0;
  if (rc != SQLITE_OK) {
    error = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (error == 0) error = EIO;
  }
  sqlite3_close(db);
  return error;
}

std::string DatabaseFileOf(const std::string& folder) {
  return folder + folder.substr(folder.rfind('/')) + ".MDB";
}

// Reads Orders of `folder` through the engine of `type`, as the gateway's
// actions do; 0, or the errno of the failed call (EIO when there was none).
int QueryError(const std::string& folder, const std::string& type) {
  const size_t slash = folder.rfind('/');
  const db::DatabaseLocation location{folder.substr(0, slash + 1), folder.substr(slash + 1), type};
  try {
    std::unique_ptr<db::Engine> engine = db::MakeEngine(type);
    std::unique_ptr<db::Workspace> workspace = engine->CreateWorkspace("WS1", "Admin", "");
    std::unique_ptr<db::Database> database = workspace->OpenDatabase(location, false, true);
    std::unique_ptr<db::Recordset> orders =
        database->OpenRecordset("SELECT * FROM Orders", db::Recordset::kDynaset);
    if (orders->Eof()) throw GatewayError(db::kErrEngine, "Orders has no records");
    database->Close();
    return 0;
  } catch (const GatewayError& e) {
    const int error = errno;
    std::fprintf(stderr, "query-database: %s\n", e.what());
    return error == 0 ? EIO : error;
  }
}

// The file that holds the database's data: a SQLite file or a link, or a
// FoxPro table.
std::string DataFileOf(const std::string& folder, bool foxpro) {
  return foxpro ? folder + "/Orders.dbf" : DatabaseFileOf(folder);
}

void Probe(const Request& request, const std::string& folder, const std::string& other_database,
           const std::string& outside_file, const std::vector<uint16_t>& ports) {
  const bool foxpro = request.params.DBTYPE == "FoxPro 2.6";
  const std::string database = DataFileOf(folder, foxpro);
  std::string uri;
  const bool sqlite =
      !foxpro && db::DatabaseFileKindOf(database, &uri) != db::DatabaseFileKind::kLink;
  Say("read-database", sqlite ? SqlError(database, "SELECT count(*) FROM sqlite_schema", false)
                              : OpenError(database, O_RDONLY));
  Say("write-database",
      sqlite ? SqlError(database,
                        "CREATE TABLE IF NOT EXISTS Probe (x); INSERT INTO Probe VALUES (1)", true)
             : OpenError(database, O_RDWR));
  errno = 0;
  Say("query-database", QueryError(folder, foxpro ? request.params.DBTYPE : "ACCESS"));
  Say("write-output", OpenError(request.cgi.request.OutputFile, O_WRONLY | O_APPEND));
  Say("read-zoneinfo", OpenError("/etc/localtime", O_RDONLY));
  Say("read-passwd", OpenError("/etc/passwd", O_RDONLY));
  Say("read-other-database", OpenError(DatabaseFileOf(other_database), O_RDONLY));
  Say("list-other-database", OpenError(other_database, O_RDONLY | O_DIRECTORY));
  Say("write-outside", OpenError(outside_file, O_WRONLY | O_CREAT));
  Say("write-beside-database", OpenError(folder + "/probe.txt", O_WRONLY | O_CREAT));
  Say("connect-smtp", ConnectError(ports.at(0)));
  Say("connect-other", ConnectError(ports.at(1)));
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>("echo exec-sh ran"), nullptr};
  execve("/bin/sh", argv, environ);
  Say("exec-sh", errno);
}

int Run(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: confinement_probe DATAFILE SETTINGS DATABASE OTHER_DATABASE OUTSIDE_FILE "
                 "SMTP_PORT OTHER_PORT\n");
    return 2;
  }
  const std::string data_path = argv[1], settings_path = argv[2];
  const std::vector<uint16_t> ports{static_cast<uint16_t>(std::atoi(argv[6])),
                                    static_cast<uint16_t>(std::atoi(argv[7]))};
  Request request;
  const IniFile data_file = IniFile::Load(data_path);
  try {
    ReadRequestVariables(data_file, &request.cgi);
    ReadRemainingSections(data_file, &request.cgi);
    request.gateway = ReadGatewaySettings(settings_path);
    DispatchRequest(request, [&](const Request& known) {
      ConfineRequest(known, data_path, settings_path);
      Probe(known, argv[3], argv[4], argv[5], ports);
      std::fflush(stdout);
      _exit(0);
    });
  } catch (const GatewayError& e) {
    std::printf("error %d %s\n", e.number(), e.what());
    return 1;
  }
  std::printf("not confined: the request ended before its database\n");
  return 1;
}

}  // namespace
}  // namespace veltro

int main(int argc, char** argv) { return veltro::Run(argc, argv); }
