// Column types as the engine sees them: the kind a declared SQL type stands
// for, reading a column into a Value, and converting a text written into a
// field to the column's type.
#ifndef VELTRO_DB_COLUMN_TYPE_H_
#define VELTRO_DB_COLUMN_TYPE_H_

#include <string>

#include "db/db.h"

struct sqlite3_stmt;

namespace veltro {
namespace db {

enum class ColumnKind { kAny, kText, kInteger, kReal, kDate, kBoolean };

struct ColumnType {
  ColumnKind kind = ColumnKind::kAny;
  int max_length = 0;  // characters a text column holds; 0 for no limit
};

// The type a declared type names (nullptr or "" for none): INTEGER, REAL,
// NUMERIC and CURRENCY, DATE and DATETIME, BOOLEAN, YESNO and BIT, TEXT.
ColumnType ColumnTypeOf(const char* declared);

// The value of column `index` of the current row of `stmt`.
Value ReadColumn(sqlite3_stmt* stmt, int index, ColumnKind kind);

// `text` converted to `type`; throws 3421 when it does not convert and 3163
// when it is longer than the column allows. `column` names the field in messages.
Value ConvertText(const std::string& text, const ColumnType& type, const std::string& column);

// Binds `value` to parameter `index` (from 1) of `stmt`.
void BindValue(sqlite3_stmt* stmt, int index, const Value& value);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_COLUMN_TYPE_H_
