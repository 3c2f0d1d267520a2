/*
 * Quotes names for SQL and picks out a statement's leading keyword, without parsing the rest.
 */
#include "db/sql_text.h"

#include <cctype>

namespace veltro {
namespace db {

std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string FirstSqlWord(const std::string& sql) {
  size_t begin = 0;
  while (begin < sql.size() && std::isspace(static_cast<unsigned char>(sql[begin]))) ++begin;
  // " select*" gives "select"; "(select" gives "".
  size_t end = begin;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  return sql.substr(begin, end - begin);
}

}  // namespace db
}  // namespace veltro
