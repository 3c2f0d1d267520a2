// Putting a database on a PostgreSQL server: writing a link file that names
// a server database, and moving an SQLite database file's tables onto one
// (veltro-admin link and move). Failures throw std::runtime_error with a
// message for the administrator; no message holds the URI's password.
#ifndef VELTRO_DB_MOVE_MOVE_DATABASE_H_
#define VELTRO_DB_MOVE_MOVE_DATABASE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltro {
namespace db {

// The server, database and role that `uri` names, for messages
// ("veltro@/tmp/pg/shop"); never its password.
std::string DescribeUri(const std::string& uri);

// Connects through `uri` and checks that its role is neither a superuser nor
// allowed to bypass row-level security, as the gateway will when it opens
// the link.
void CheckLinkTarget(const std::string& uri);

// Checks the target, then writes the link file `file` holding `uri`. An
// existing link is replaced, the lines after its URI kept; an existing
// database file is not (moving it is MoveDatabase's work). A `sign_on` of
// "server" or "gateway" writes that `sign-on=` line in place of any the link
// had; "" keeps them. Makes the server database's write slot
// (pg_write_slot.h) where it is missing; returns a note when the role may
// not, "" otherwise.
std::string WriteLink(const std::string& file, const std::string& uri,
                      const std::string& sign_on = "");

struct MoveOptions {
  bool replace = false;  // drop the server's tables of the same names first
  std::string sign_on;   // a sign-on line for the link, as WriteLink's
  // Called as a table's rows are copied (rows so far, rows in all), for
  // progress; may be empty.
  std::function<void(const std::string& table, int64_t done, int64_t total)> progress;
};

struct MoveResult {
  std::vector<std::string> tables;  // moved, as the SQLite schema names them
  int64_t rows = 0;
  // What was not moved or was moved in another form (views, triggers,
  // defaults the server would compute differently), one line each.
  std::vector<std::string> notes;
};

// Moves the tables of the SQLite database `file` (columns with their types,
// primary keys, defaults, indexes and rows) onto the server database of
// `uri`, in one transaction; then keeps the file as FILE.sqlite and writes
// the link at `file`. Writers of the file wait while it runs; one that had
// it open before fails afterwards, as the old file is left without tables
// (FILE.sqlite keeps them), rather than write where nothing reads. Refuses, with
// nothing changed, when a table of the same name is on the server (unless
// `options.replace`) or FILE.sqlite exists.
MoveResult MoveDatabase(const std::string& file, const std::string& uri,
                        const MoveOptions& options);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_MOVE_MOVE_DATABASE_H_
