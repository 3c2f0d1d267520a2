/*
 * Describes a statement's result columns and reads its current row by that description. Both
 * functions must get the same `first`, since columns[i] stands for result column first + i.
 */
#include "db/sqlite/row_cursor.h"

#include <sqlite3.h>

namespace veltro {
namespace db {

std::vector<Column> ColumnsOf(sqlite3_stmt* stmt, int first) {
  std::vector<Column> columns;
  const int count = sqlite3_column_count(stmt);
  for (int i = first; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    const char* declared = sqlite3_column_decltype(stmt, i);
    // SQLite gives no declared type for an expression, such as count(*); `declared` is then empty.
    columns.push_back(
        {name != nullptr ? name : "", ColumnTypeOf(declared), declared != nullptr ? declared : ""});
  }
  return columns;
}

void ReadRow(sqlite3_stmt* stmt, int first, const std::vector<Column>& columns,
             std::vector<Value>* row) {
  if (row == nullptr) return;  // the caller only steps past the row
  row->resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    (*row)[i] = ReadColumn(stmt, first + static_cast<int>(i), columns[i].type.kind);
  }
}

}  // namespace db
}  // namespace veltro
