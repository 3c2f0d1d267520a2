// The values of .dbf fields: a field's bytes in a record turned into what
// SQLite is given. Pure functions of the bytes, so any record decodes safely.
#ifndef VELTRO_DB_DBF_DBF_VALUES_H_
#define VELTRO_DB_DBF_DBF_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "db/dbf/dbf_header.h"

namespace veltro {
namespace db {

struct DbfValue {
  enum class Kind { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // kText and kBlob: the bytes, code page untouched
};

// The SQL type a field is declared with: TEXT, INTEGER, REAL, DATE, BOOLEAN,
// MEMO or BLOB.
const char* DbfDeclaredType(const DbfField& field);

// Decodes a field that is not a memo. Blank or unreadable numbers, dates and
// flags are Null; text loses its trailing blanks and NULs; dates become
// "YYYY-MM-DD"; flags 1 or 0.
DbfValue DecodeDbfField(const DbfField& field, std::string_view bytes);

// The memo block a memo field points to: 0 for none, -1 when the bytes are
// no block number. Width 4 is a binary number, other widths ASCII digits.
int64_t DecodeMemoBlock(std::string_view bytes);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_VALUES_H_
