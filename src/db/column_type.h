// Column types as every engine sees them: the kind a declared SQL type
// stands for, and converting a text written into a field to the column's type.
#ifndef VELTRO_DB_COLUMN_TYPE_H_
#define VELTRO_DB_COLUMN_TYPE_H_

#include <string>

#include "db/db.h"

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

// `text` converted to `type`; throws 3421 when it does not convert and 3163
// when it is longer than the column allows. `column` names the field in messages.
Value ConvertText(const std::string& text, const ColumnType& type, const std::string& column);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_COLUMN_TYPE_H_
