// A real PostgreSQL server for tests: Debian's postgresql 15, made by initdb
// in a temporary folder and run as the `postgres` user (the tests run as
// root in CI), listening only on a Unix socket in that folder. One server
// serves a whole test program: it starts on first use and stops, with its
// folder removed, when the program's tests end.
#ifndef VELTRO_TESTS_SUPPORT_POSTGRES_SERVER_H_
#define VELTRO_TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <memory>
#include <string>

namespace veltro {
namespace testing {

class PostgresServer {
 public:
  // The program's server, started on the first call; nullptr when the
  // PostgreSQL programs are not installed or the server would not start
  // (tests then skip: GTEST_SKIP() << PostgresServer::Missing()).
  static PostgresServer* Shared();
  static std::string Missing();
  // A server of the caller's own, made as the shared one is and removed when
  // destroyed; nullptr when it would not start. With `tcp` it listens on a
  // free port of 127.0.0.1 as well (TcpUri).
  static std::unique_ptr<PostgresServer> StartPrivate(bool tcp = false);
  // A streaming standby of this server (pg_basebackup -R), in a folder of
  // its own; nullptr when it would not start.
  std::unique_ptr<PostgresServer> StartStandby() const;

  // The folder of the server's socket.
  const std::string& socket_folder() const { return folder_; }

  // Runs `sql` (several statements allowed) through psql in `database` as
  // `user`; throws std::runtime_error with psql's output when it fails.
  void Run(const std::string& sql, const std::string& database = "postgres",
           const std::string& user = "postgres") const;
  // The one value `sql` gives, as psql shows it unaligned.
  std::string Query(const std::string& sql, const std::string& database,
                    const std::string& user = "postgres") const;

  // A new empty database owned by the gateway's role `veltro` (no superuser,
  // no BYPASSRLS); gives its name.
  std::string NewDatabase();
  // The libpq URI that reaches `database` as `user` over the socket.
  std::string Uri(const std::string& database, const std::string& user = "veltro") const;
  // The same over TCP, for a server started with `tcp`.
  std::string TcpUri(const std::string& database, const std::string& user = "veltro") const;
  // The socket folder as the host part of a URI ("%2Ftmp%2F...").
  std::string UriHost() const;

  // Stops the server, keeping its data; Restart starts it again. Stop stops
  // it for good and removes its folder.
  void Halt();
  bool Restart();

  void Stop();
  ~PostgresServer();

 private:
  PostgresServer() = default;
  bool Start();
  // Makes the server's folder, owned by the user the server runs as.
  bool MakeFolder();
  // Starts the server on the data folder.
  bool Launch();

  // Its port (the socket's too): ":N" for a URI, "" for the default one.
  std::string PortSuffix() const;
  std::string PortNumber() const;

  std::string folder_;
  int tcp_port_ = 0;  // 0: no TCP, the default port in a folder of its own
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace testing
}  // namespace veltro

#endif  // VELTRO_TESTS_SUPPORT_POSTGRES_SERVER_H_
