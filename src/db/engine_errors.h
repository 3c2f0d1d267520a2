// Engine errors: the message texts that every engine raises as GatewayError
// with the numbers of db/db.h.
#ifndef VELTRO_DB_ENGINE_ERRORS_H_
#define VELTRO_DB_ENGINE_ERRORS_H_

#include <string>

#include "db/db.h"

namespace veltro {
namespace db {

// Throws the engine error `number` with `message` as its description.
[[noreturn]] void ThrowEngineError(int number, const std::string& message);

// The standard messages.
std::string NoCurrentRecordMessage();
std::string NotUpdatableMessage();
std::string TableNotFoundMessage(const std::string& table);
std::string NotSelectMessage();

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_ENGINE_ERRORS_H_
