// Sign-on left to the server: a link file whose lines after the URI hold
// `sign-on=server` has the request's user and password become the server
// login of every connection to that link, so that the server's own roles,
// grants and row-level security decide what each user reads and writes.
// The user and password reach libpq as connection keywords of their own,
// overriding the URI's and whatever libpq would read from the environment
// or a password file; they are never put into a URI or a message.
#ifndef VELTRO_DB_POSTGRES_PG_SIGN_ON_H_
#define VELTRO_DB_POSTGRES_PG_SIGN_ON_H_

#include <memory>
#include <string>

struct pg_conn;

namespace veltro {
namespace db {

class PgBudget;
class PgConnection;

// The server login of one link: its URI and the request's user and password.
struct PgLogin {
  std::string uri;
  std::string user;
  std::string password;
};

// True when `contents` (a link file's) leave sign-on to the server. Throws
// 3343 for a `sign-on` line naming neither `server` nor `gateway` (the
// default: the link's own role), so that a slip never opens a database
// through the link's role.
bool LinkLeavesSignOnToServer(const std::string& contents);

// True when the file at `path` is a link that leaves sign-on to its server;
// fills `uri` then, and only then.
bool LeavesSignOnToServer(const std::string& path, std::string* uri);

// A login the server accepted, and the connection that proved it: read-only,
// its snapshot not yet begun, for the first read-only open of the link.
struct PgSignedOn {
  std::shared_ptr<const PgLogin> login;
  std::shared_ptr<PgConnection> connection;
};

// Signs `user` on at the server of the link `uri` (`label` names it in
// messages), the connection's statements timed on `budget`. Throws 3029 when the
// server refuses the login, when the user or password is one no server
// login can be (empty, holding NUL, too long), or when the server let the
// user on without checking the password (trust or peer authentication:
// then any name would do); the role checks of every connection apply.
PgSignedOn SignOnAtServer(const std::string& uri, const std::string& label, const std::string& user,
                          const std::string& password, std::shared_ptr<PgBudget> budget);

// For a connection made with a login: throws 3029 when the server refused
// the login or let it on without checking its password; other failures
// are the caller's to report.
// REQUIRES: `conn` is not null; the caller finishes it when this throws.
void CheckServerLogin(pg_conn* conn, const std::string& label);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_SIGN_ON_H_
