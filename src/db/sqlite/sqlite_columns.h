// Reading SQLite columns into Values and binding Values to parameters.
#ifndef VELTRO_DB_SQLITE_SQLITE_COLUMNS_H_
#define VELTRO_DB_SQLITE_SQLITE_COLUMNS_H_

#include "db/column_type.h"
#include "db/db.h"

struct sqlite3_stmt;

namespace veltro {
namespace db {

// The value of column `index` of the current row of `stmt`.
Value ReadColumn(sqlite3_stmt* stmt, int index, ColumnKind kind);

// Binds `value` to parameter `index` (from 1) of `stmt`.
void BindValue(sqlite3_stmt* stmt, int index, const Value& value);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_SQLITE_SQLITE_COLUMNS_H_
