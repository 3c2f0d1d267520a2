// Engine errors: the numbers and message texts that the SQLite engine raises
// as GatewayError, and the mapping of SQLite's result codes onto them.
#ifndef VELTRO_DB_ENGINE_ERRORS_H_
#define VELTRO_DB_ENGINE_ERRORS_H_

#include <string>

#include "db/db.h"

struct sqlite3;

namespace veltro {
namespace db {

// The last part of `path`, so that messages never show a server's folders.
std::string BaseName(const std::string& path);

// Throws the engine error `number` with `message` as its description.
[[noreturn]] void ThrowEngineError(int number, const std::string& message);

// Throws the engine error for a failed SQLite call on `db` (result `rc`).
// `subject` names the table or file concerned, for the messages that need one.
[[noreturn]] void ThrowSqliteError(sqlite3* db, int rc, const std::string& subject);

// The standard messages.
std::string NoCurrentRecordMessage();
std::string NotUpdatableMessage();
std::string TableNotFoundMessage(const std::string& table);
std::string NotSelectMessage();

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_ENGINE_ERRORS_H_
