/*
 * Converts between SQLite's storage classes and Value in both directions: reading goes by what the
 * row actually holds, binding by the Value's own kind.
 */
#include "db/sqlite/sqlite_columns.h"

#include <sqlite3.h>

namespace veltro {
namespace db {

Value ReadColumn(sqlite3_stmt* stmt, int index, ColumnKind kind) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(stmt, index);
      // The column kind matters only for numbers: a stored 2 reads as true in a Boolean column and
      // as 2 elsewhere.
      return kind == ColumnKind::kBoolean ? Value::Boolean(v != 0) : Value::Integer(v);
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, index);
      return kind == ColumnKind::kBoolean ? Value::Boolean(v != 0) : Value::Real(v);
    }
    // Text and blobs both become Text; a zero-length blob comes back as a null pointer, hence the
    // check below.
    default: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      const int size = sqlite3_column_bytes(stmt, index);
      return Value::Text(bytes == nullptr ? std::string() : std::string(bytes, size));
    }
  }
}

void BindValue(sqlite3_stmt* stmt, int index, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: sqlite3_bind_null(stmt, index); break;
    case Value::Kind::kInteger:
    case Value::Kind::kBoolean: sqlite3_bind_int64(stmt, index, value.AsInteger()); break;
    case Value::Kind::kReal: sqlite3_bind_double(stmt, index, value.AsReal()); break;
    case Value::Kind::kText:
      // SQLite copies the bytes here, so the Value may go before the statement steps.
      sqlite3_bind_text(stmt, index, value.AsText().data(), static_cast<int>(value.AsText().size()),
                        SQLITE_TRANSIENT);
      break;
  }
}

}  // namespace db
}  // namespace veltro
