/*
 * Builds the engine's error texts and throws GatewayError. The message functions only return
 * strings; a caller passes one to ThrowEngineError with a number, and that call does not return.
 */
#include "db/engine_errors.h"

namespace veltro {
namespace db {

void ThrowEngineError(int number, const std::string& message) {
  throw GatewayError(number, message);
}

std::string NoCurrentRecordMessage() { return "No current record."; }

std::string NotUpdatableMessage() { return "Cannot update. Database or object is read-only."; }

std::string TableNotFoundMessage(const std::string& table) {
  return "The database engine cannot find the input table or query '" + table +
         "'. Make sure it exists and that its name is spelled correctly.";
}

std::string NotSelectMessage() { return "Invalid SQL statement; expected 'SELECT'."; }

}  // namespace db
}  // namespace veltro
