// Linked databases: a database file that is a small text file whose first
// line that is not blank is a libpq connection URI (postgresql:// or
// postgres://). Credentials come from the URI or from what libpq reads
// itself (a password file, a service file, the environment); none of them
// ever reaches a message.
#ifndef VELTRO_DB_POSTGRES_PG_LINK_H_
#define VELTRO_DB_POSTGRES_PG_LINK_H_

#include <string>

namespace veltro {
namespace db {

// The value of connection option `keyword` ("password", "port", ...) in
// `uri` as libpq reads it; "" for none, or when libpq cannot be loaded.
std::string LinkUriOption(const std::string& uri, const char* keyword);

// The URI of a link file's `contents`; false when they are no link.
bool LinkUriOf(const std::string& contents, std::string* uri);

// What the file at `path` (found with its letter case ignored) is: a link,
// whose URI fills `uri`; kSqlite for an SQLite file, an empty file or one
// that cannot be read (the SQLite engine reports those); kUnknown for any
// other content.
enum class DatabaseFileKind { kSqlite, kLink, kUnknown };
DatabaseFileKind DatabaseFileKindOf(const std::string& path, std::string* uri);

// A server's `message` fit for a page: its first line, cut before the
// password of `uri` should it appear (with everything after it).
std::string ScrubServerMessage(const std::string& message, const std::string& uri);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_LINK_H_
