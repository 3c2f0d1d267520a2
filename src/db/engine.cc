/*
 * Accepts the default user name in any letter case, with an empty password.
 */
#include "base/ascii_case.h"
#include "db/db.h"

namespace veltro {
namespace db {

bool Engine::IsDefaultUser(const std::string& user, const std::string& password) {
  return EqualsNoCase(user, "Admin") && password.empty();
}

}  // namespace db
}  // namespace veltro
