// SQL text helpers that every SQL engine shares.
#ifndef VELTRO_DB_SQL_TEXT_H_
#define VELTRO_DB_SQL_TEXT_H_

#include <string>

namespace veltro {
namespace db {

// `name` quoted as an SQL identifier.
std::string QuoteIdentifier(const std::string& name);

// The statement's first word: the letters after any leading white space
// ("" when it starts with something else).
std::string FirstSqlWord(const std::string& sql);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQL_TEXT_H_
