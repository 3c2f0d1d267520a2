#include "db/postgres/pg_names.h"

#include <cctype>

#include "base/ascii_case.h"

namespace veltro {
namespace db {

bool IsPlainSqlName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '$') {
    return false;
  }
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_' && c != '$' && c < 0x80) return false;
  }
  return true;
}

std::string PgServerName(const std::string& name) {
  // The server, like SQLite, folds only ASCII letters.
  return IsPlainSqlName(name) ? AsciiLower(name) : name;
}

}  // namespace db
}  // namespace veltro
