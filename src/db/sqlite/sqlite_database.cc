#include "db/sqlite/sqlite_database.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>

#include "db/engine_errors.h"
#include "db/sql_text.h"
#include "db/sqlite/row_cursor.h"
#include "db/sqlite/sqlite_recordset.h"

namespace veltro {
namespace db {
namespace {

// A source whose first word begins an SQL statement is compiled (and then
// refused unless it is one SELECT); any other text can only be a table name.
bool LooksLikeStatement(const std::string& source) {
  static const char* const kKeywords[] = {
      "SELECT",   "WITH",      "VALUES",  "DELETE", "UPDATE",  "INSERT",  "REPLACE", "DROP",
      "CREATE",   "ALTER",     "ATTACH",  "DETACH", "PRAGMA",  "BEGIN",   "COMMIT",  "END",
      "ROLLBACK", "SAVEPOINT", "RELEASE", "VACUUM", "ANALYZE", "REINDEX", "EXPLAIN"};
  const size_t begin = source.find_first_not_of(" \t\n\v\f\r");
  if (begin != std::string::npos && source[begin] == '(') return true;
  const std::string word = FirstSqlWord(source);
  for (const char* keyword : kKeywords) {
    if (strcasecmp(word.c_str(), keyword) == 0) return true;
  }
  return false;
}

// A name for the rowid that no column of the table shadows.
std::string RowidName(const std::vector<Column>& columns) {
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    for (const Column& column : columns) {
      if (strcasecmp(column.name.c_str(), candidate) == 0) taken = true;
    }
    if (!taken) return candidate;
  }
  return std::string();
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::shared_ptr<SqliteConnection> connection)
    : connection_(std::move(connection)) {}

SqliteDatabase::~SqliteDatabase() {
  if (connection_) connection_->Abandon();
}

SqliteConnection& SqliteDatabase::connection() const {
  if (!connection_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  return *connection_;
}

void SqliteDatabase::SetStatementSeconds(double seconds) { connection().budget().Reset(seconds); }

// False only when SQLite's own schema, in memory, has no table or view of
// this name (as it looks names up: ASCII case ignored, temp first); a source
// is most often a SELECT text, which this tells at a fraction of what the
// lookup statement costs to compile. Any doubt answers true.
bool SqliteDatabase::MayNameTable(const std::string& name) {
  char* sql = sqlite3_mprintf("PRAGMA table_info(%Q)", name.c_str());
  if (sql == nullptr) return true;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(connection().db(), sql, -1, &raw, nullptr);
  sqlite3_free(sql);
  Statement stmt(raw);
  return rc != SQLITE_OK || !stmt || sqlite3_step(stmt.get()) != SQLITE_DONE;
}

bool SqliteDatabase::FindTable(const std::string& name, std::string* stored, bool* is_view) {
  if (!MayNameTable(name)) return false;
  // Indexes and triggers, named in the same tables, are passed over here:
  // a condition on the type in the statement would double what compiling it
  // costs every request.
  Statement stmt = connection().Prepare(
      "SELECT name, type FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE UNION ALL "
      "SELECT name, type FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE",
      connection().label());
  sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  while (connection().Step(stmt.get(), connection().label())) {
    const unsigned char* found = sqlite3_column_text(stmt.get(), 0);
    const unsigned char* type = sqlite3_column_text(stmt.get(), 1);
    if (found == nullptr || type == nullptr) continue;
    const std::string kind = reinterpret_cast<const char*>(type);
    if (kind != "table" && kind != "view") continue;
    *stored = reinterpret_cast<const char*>(found);
    *is_view = kind == "view";
    return true;
  }
  return false;
}

bool SqliteDatabase::HasTable(const std::string& name) {
  std::string stored;
  bool is_view = false;
  return FindTable(name, &stored, &is_view);
}

std::unique_ptr<Recordset> SqliteDatabase::OpenRecordset(const std::string& source, int type,
                                                         int options) {
  if (type != Recordset::kTable && type != Recordset::kDynaset) {
    ThrowEngineError(kErrBadArgument, "Invalid argument.");
  }
  std::string table;
  bool is_view = false;
  if (FindTable(source, &table, &is_view)) return OpenTable(table, is_view, type, options);
  if (type == Recordset::kTable || (options & Recordset::kAppendOnly) != 0 ||
      !LooksLikeStatement(source)) {
    ThrowEngineError(kErrTableNotFound, TableNotFoundMessage(source));
  }
  return OpenSelect(connection().PrepareSource(source));
}

std::unique_ptr<Recordset> SqliteDatabase::OpenRecordset(
    const std::string& select, const std::vector<std::string>& parameters) {
  Statement stmt = connection().PrepareSource(select);
  if (sqlite3_bind_parameter_count(stmt.get()) != static_cast<int>(parameters.size())) {
    ThrowEngineError(kErrEngine, "The statement's parameters do not match the values given.");
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    sqlite3_bind_text(stmt.get(), static_cast<int>(i) + 1, parameters[i].data(),
                      static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
  }
  return OpenSelect(std::move(stmt));
}

std::unique_ptr<Recordset> SqliteDatabase::OpenSelect(Statement stmt) {
  RecordsetSource source;
  source.columns = ColumnsOf(stmt.get(), 0);
  source.cursor =
      MakeStatementCursor(connection_.get(), std::move(stmt), source.columns, connection().label());
  return std::make_unique<SqliteRecordset>(connection_, std::move(source));
}

std::unique_ptr<Recordset> SqliteDatabase::OpenTable(const std::string& table, bool is_view,
                                                     int type, int options) {
  (void)type;  // table-type sets and dynasets of a table behave alike here
  const std::string quoted = QuoteIdentifier(table);
  Statement plain = connection().Prepare("SELECT * FROM " + quoted, table);
  const std::vector<Column> columns = ColumnsOf(plain.get(), 0);
  const std::string rowid = is_view ? std::string() : RowidName(columns);
  Statement keyed;
  if (!rowid.empty()) {
    // Tables WITHOUT ROWID have none: they are read in their key order, read-only.
    sqlite3_stmt* raw = nullptr;
    const std::string sql = "SELECT " + rowid + ", * FROM " + quoted;
    if (sqlite3_prepare_v2(connection().db(), sql.c_str(), -1, &raw, nullptr) == SQLITE_OK) {
      keyed = Statement(raw);
    } else {
      sqlite3_finalize(raw);
    }
  }
  RecordsetSource source;
  source.columns = columns;
  if (!keyed) {
    if ((options & Recordset::kAppendOnly) != 0) {
      ThrowEngineError(kErrNotUpdatable, NotUpdatableMessage());
    }
    source.cursor = MakeStatementCursor(connection_.get(), std::move(plain), columns, table);
    return std::make_unique<SqliteRecordset>(connection_, std::move(source));
  }
  source.table = table;
  source.rowid = rowid;
  source.append_only = (options & Recordset::kAppendOnly) != 0;
  source.cursor = source.append_only ? MakeAppendedCursor(connection_.get(), table, rowid, columns)
                                     : MakeTableCursor(connection_.get(), table, rowid, columns);
  return std::make_unique<SqliteRecordset>(connection_, std::move(source));
}

void SqliteDatabase::Close() {
  if (!connection_) return;
  const std::shared_ptr<SqliteConnection> connection = std::move(connection_);
  connection_.reset();
  connection->Close();
}

}  // namespace db
}  // namespace veltro
