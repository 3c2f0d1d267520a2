/*
 * Links a database file to a PostgreSQL server, or moves a whole SQLite database onto one and
 * leaves a link in its place. ReadSchema turns the SQLite schema into Table values, with server
 * types settled from declarations and stored values; CreateTableSql and CopyRows then build and
 * fill the server's tables from them. MoveDatabase holds SQLite's write lock and one server
 * transaction around that work, and commits on the server only once a full copy of the file
 * exists. Errors found here are thrown as std::runtime_error, while parts of the schema that are
 * left behind are reported as notes.
 */
#include "db/move/move_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/ascii_case.h"
#include "base/text.h"
#include "db/column_type.h"
#include "db/postgres/libpq_api.h"
#include "db/postgres/pg_connection.h"
#include "db/postgres/pg_link.h"
#include "db/postgres/pg_names.h"
#include "db/postgres/pg_write_slot.h"
#include "db/sql_text.h"

namespace veltro {
namespace db {
namespace {

// Values bound in one INSERT: well under the protocol's 65,535 parameters.
constexpr int kBatchValues = 20000;
// The second limit on a batch, for narrow tables: 4 columns would allow 20000 / 4 = 5000 rows, and
// this cuts them to 1000.
constexpr int kBatchRowsMost = 1000;
// How long SQLite keeps retrying a file that another connection has locked before the call fails.
constexpr int kBusyMilliseconds = 5000;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// One read-write connection of the administrator's.
class Server {
 public:
  // Checks the URI's form and loads the library before it connects, so each of these failures has
  // its own message. An object that exists has a working connection.
  explicit Server(const std::string& uri) : uri_(uri) {
    std::string ignored;
    if (!LinkUriOf(uri, &ignored)) {
      Fail("not a PostgreSQL URI (postgresql://... or postgres://...)");
    }
    if (LoadLibpq() == nullptr) {
      Fail("the PostgreSQL client library " + LibpqName() + " cannot be loaded");
    }
    // The two arrays run in parallel and end at the null keyword. The last argument of the connect
    // call, 1, lets libpq expand the URI given as dbname; because dbname comes last, a setting in
    // the URI overrides the same one here, so connect_timeout=3 in the URI wins over 10.
    const char* keywords[] = {"connect_timeout", "application_name", "client_encoding",
                              "options",         "dbname",           nullptr};
    const char* values[] = {"10",        "veltro-admin",
                            "UTF8",      "-c DateStyle=ISO -c extra_float_digits=1",
                            uri.c_str(), nullptr};
    conn_ = Libpq().connectdb_params(keywords, values, 1);
    if (conn_ == nullptr || Libpq().status(conn_) != CONNECTION_OK) {
      // The message belongs to the connection and must be copied before finish releases it. The
      // destructor does not run when a constructor throws, so the connection is closed here.
      const std::string detail = conn_ == nullptr
                                     ? "out of memory"
                                     : ScrubServerMessage(Libpq().error_message(conn_), uri_);
      Libpq().finish(conn_);
      conn_ = nullptr;
      Fail("cannot connect to " + DescribeUri(uri) + ": " + detail);
    }
  }
  ~Server() { Libpq().finish(conn_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs one statement with its parameters as text, their types left to the server to infer. libpq
  // accepts a single statement in such a call, which is why BEGIN, the work and COMMIT are sent
  // separately. The pointers borrow from `parameters`, which must not change during the call.
  PgResult Exec(const std::string& sql, const std::vector<std::string>& parameters = {}) {
    std::vector<const char*> values;
    for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
    return Check(Libpq().exec_params(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0));
  }
  // As Exec, Null where `nulls` says so.
  PgResult ExecNullable(const std::string& sql, const std::vector<std::string>& parameters,
                        const std::vector<bool>& nulls) {
    std::vector<const char*> values;
    for (size_t i = 0; i < parameters.size(); ++i) {
      values.push_back(nulls[i] ? nullptr : parameters[i].c_str());
    }
    return Check(Libpq().exec_params(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0));
  }
  // The first field of the first row; no row and a Null both give "", so a caller that must tell
  // them from a real value compares with the value it expects.
  std::string One(const std::string& sql, const std::vector<std::string>& parameters = {}) {
    PgResult result = Exec(sql, parameters);
    if (Libpq().ntuples(result.get()) < 1 || Libpq().getisnull(result.get(), 0, 0)) return "";
    return Libpq().getvalue(result.get(), 0, 0);
  }

 private:
  // Throws unless the statement succeeded, with or without rows, so callers never test a status. A
  // null result counts as a fatal error, and the connection's own message then stands in for the
  // missing primary one.
  PgResult Check(pg_result* raw) {
    PgResult result(raw);
    const ExecStatusType status = raw ? Libpq().result_status(raw) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    const char* primary = raw ? Libpq().result_error_field(raw, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    Fail("the server refused: " +
         ScrubServerMessage(primary != nullptr ? primary : Libpq().error_message(conn_), uri_));
  }

  std::string uri_;
  pg_conn* conn_ = nullptr;
};

// Only the answer "f" passes: no row or a Null comes back as "" and is refused too.
void CheckRole(Server& server) {
  if (server.One("SELECT rolsuper OR rolbypassrls FROM pg_catalog.pg_roles "
                 "WHERE rolname = current_user") != "f") {
    Fail("the role " + server.One("SELECT current_user") +
         " is a superuser or may bypass row-level security: the gateway does not work through "
         "such a role (a query could read the server's files and other databases); link "
         "through a role of its own");
  }
}

// The header is 16 bytes: the 15 characters of the text and the zero byte that ends the literal. A
// shorter file, an empty one included, is not SQLite.
bool IsSqliteFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// Looks at the name itself and not through a symbolic link, so a link that points nowhere still
// counts as existing.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Writes `text` to `path` through a file beside it renamed over it, so that
// readers see the old file or the new, never a part. The new file takes the
// mode and owner of `like` when that exists, else `mode`.
void ReplaceFile(const std::string& path, const std::string& text, const std::string& like,
                 mode_t mode) {
  // In the same folder, hence on the same file system, which rename needs to replace the file in
  // one step.
  const std::string temporary = path + ".veltro-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because a full disk may show only when the buffered text is flushed.
    out.close();
    if (!out) Fail("cannot write " + temporary);
  }
  struct stat info;
  if (stat(like.c_str(), &info) == 0) {
    chmod(temporary.c_str(), info.st_mode & 07777);
    // Only root may give a file to another owner; for other users the new file stays theirs.
    if (geteuid() == 0 && chown(temporary.c_str(), info.st_uid, info.st_gid) != 0) {
      unlink(temporary.c_str());
      Fail("cannot give " + temporary + " the owner of " + like);
    }
  } else {
    chmod(temporary.c_str(), mode);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    Fail("cannot write " + path);
  }
}

// The text of a link to `uri`: the lines after the URI of the link
// `existing` follow it (its `sign-on=` lines replaced when `sign_on` is set).
std::string LinkText(const std::string& uri, const std::string& existing,
                     const std::string& sign_on) {
  // An empty `sign_on` means that the option was not given: the existing sign-on lines then stay
  // as they are.
  if (!sign_on.empty() && !EqualsNoCase(sign_on, "server") && !EqualsNoCase(sign_on, "gateway")) {
    Fail("--sign-on takes server or gateway, not " + sign_on);
  }
  std::string text = uri + "\n";
  bool past_uri = false;
  size_t start = 0;
  while (start < existing.size()) {
    size_t end = existing.find('\n', start);
    if (end == std::string::npos) end = existing.size();
    const std::string line = existing.substr(start, end - start);
    start = end + 1;
    const std::string_view trimmed = TrimWhitespace(line);
    // Blank lines and the first line with text, the old URI, are dropped; what follows is kept.
    // From "old-uri", "# note", "sign-on=server" with `sign_on` "Gateway", the result is the new
    // URI, "# note" and "sign-on=gateway".
    if (!past_uri) {
      past_uri = !trimmed.empty();
      continue;
    }
    const size_t equals = trimmed.find('=');
    if (!sign_on.empty() && equals != std::string_view::npos &&
        EqualsNoCase(TrimWhitespace(trimmed.substr(0, equals)), "sign-on")) {
      continue;
    }
    text += line + "\n";
  }
  if (!sign_on.empty()) text += "sign-on=" + AsciiLower(sign_on) + "\n";
  return text;
}

// A link that holds a password is kept from other users.
mode_t LinkMode(const std::string& uri) {
  return LinkUriOption(uri, "password").empty() ? 0644 : 0640;
}

// Owns a connection. SQLite may hand out a handle even when opening fails, so the destructor
// closes it in that case too; closing null does nothing. Closing also rolls back a transaction
// still open, provided that the statements on the connection were finalized first.
struct Sqlite {
  sqlite3* db = nullptr;
  ~Sqlite() { sqlite3_close(db); }
};

// Owns one prepared query. It must be destroyed before its connection is closed, and the column
// readers are meaningful only after Step has returned true.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      Fail(std::string("cannot read the SQLite database: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // True with a row ready, false at the end; other outcomes, such as a lock that outlasts the
  // timeout, throw, so a read cut short is not taken for a complete one.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(std::string("cannot read the SQLite database: ") +
         sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // Null gives "", so callers that must tell the two apart ask IsNull. The length is asked for
  // after the text, when it counts the converted UTF-8 bytes, and zero bytes inside the value are
  // kept.
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Filled in two steps by ReadSchema: first what SQLite reports, then `server_type` and `kind` from
// ServerType. ServerDefault, CreateTableSql and ServerText need both steps done.
struct Column {
  std::string name;      // as the SQLite schema writes it
  std::string declared;  // its declared type
  std::string server_type;
  ColumnKind kind = ColumnKind::kAny;
  bool not_null = false;
  bool has_default = false;
  std::string default_sql;  // the SQLite schema's default expression
  int key_position = 0;     // 1, 2... within the primary key; 0 for none
};

struct Index {
  // Empty for the index behind a UNIQUE constraint, which the server then names.
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;
};

struct Table {
  std::string name;
  bool rowid = true;      // a table WITHOUT ROWID has none
  bool identity = false;  // its INTEGER PRIMARY KEY numbers new rows
  std::vector<Column> columns;
  std::vector<Index> indexes;
  // Counted by ReadSchema while the caller holds the write lock, so it matches what CopyRows
  // reads.
  int64_t rows = 0;
};

// For names in the server's SQL. SQL sent to SQLite uses QuoteIdentifier on the unchanged name
// instead, since the two databases may spell one name differently.
std::string Quoted(const std::string& sqlite_name) {
  return QuoteIdentifier(PgServerName(sqlite_name));
}

// A date column's server type, chosen by the values it holds, so that each
// reads back as the text SQLite stored: date, timestamp or time when every
// value has that one form, else text.
std::string DateServerType(sqlite3* db, const Table& table, const Column& column) {
  const std::string name = QuoteIdentifier(column.name);
  const std::string d = "[0-9]";
  const std::string date = d + d + d + d + "-" + d + d + "-" + d + d;
  const std::string time = d + d + ":" + d + d + ":" + d + d;
  // Counts the values of one form. Only stored text counts, so a number that merely looks right
  // when converted does not. With 10 values, 9 dates and 1 date with time, no count reaches 10 and
  // the column becomes text.
  auto all = [&](const std::string& glob) {
    return "sum(typeof(" + name + ") = 'text' AND " + name + " GLOB '" + glob + "')";
  };
  Statement forms(db, "SELECT count(*), " + all(date) + ", " + all(date + " " + time) + ", " +
                          all(time) + " FROM " + QuoteIdentifier(table.name) + " WHERE " + name +
                          " IS NOT NULL");
  // An aggregate without GROUP BY returns one row even for an empty table; its sums are then Null,
  // which Integer reads as 0.
  forms.Step();
  const int64_t values = forms.Integer(0);
  // With no values to judge by, the declared name decides: DATETIME gives timestamp(0), DATE gives
  // date, and a name without DATE gives time(0).
  if (values == 0) {
    const std::string upper = AsciiUpper(column.declared);
    if (upper.find("DATE") == std::string::npos) return "time(0)";
    return upper.find("TIME") != std::string::npos ? "timestamp(0)" : "date";
  }
  if (forms.Integer(1) == values) return "date";
  if (forms.Integer(2) == values) return "timestamp(0)";
  if (forms.Integer(3) == values) return "time(0)";
  return "text";
}

// Also sets the column's `kind`, so it must run before ServerDefault or ServerText looks at the
// column. It may query the table's values, which makes the result depend on the data as well as on
// the declaration.
std::string ServerType(sqlite3* db, const Table& table, Column* column) {
  const ColumnType type = ColumnTypeOf(column->declared.c_str());
  column->kind = type.kind;
  const std::string upper = AsciiUpper(column->declared);
  switch (type.kind) {
    case ColumnKind::kBoolean: return "boolean";
    case ColumnKind::kInteger: return "bigint";
    case ColumnKind::kReal:
      // These declarations ask for decimal amounts, which numeric holds exactly; double precision
      // would round a value such as 0.1.
      if (upper.find("NUMERIC") != std::string::npos ||
          upper.find("DECIMAL") != std::string::npos ||
          upper.find("CURRENCY") != std::string::npos || upper.find("MONEY") != std::string::npos) {
        return "numeric";
      }
      return "double precision";
    case ColumnKind::kText:
      return type.max_length > 0 ? "varchar(" + std::to_string(type.max_length) + ")" : "text";
    case ColumnKind::kDate: return DateServerType(db, table, *column);
    case ColumnKind::kAny: break;
  }
  // A column of no declared type holds anything: the type its values share,
  // so that they read back in their kind, else text (bytea for binary).
  const std::string name = QuoteIdentifier(column->name);
  Statement kinds(db, "SELECT count(*), sum(typeof(" + name + ") = 'integer'), sum(typeof(" + name +
                          ") IN ('integer', 'real')), sum(typeof(" + name + ") = 'blob') FROM " +
                          QuoteIdentifier(table.name) + " WHERE " + name + " IS NOT NULL");
  kinds.Step();
  const int64_t values = kinds.Integer(0);
  // The narrower test comes first, since whole numbers also count in the second sum. The values 1,
  // 2 and 2.5 give 2 integers and 3 numbers out of 3, hence double precision; one blob among them
  // would give bytea.
  if (values > 0 && kinds.Integer(1) == values) return "bigint";
  if (values > 0 && kinds.Integer(2) == values) return "double precision";
  return kinds.Integer(3) > 0 ? "bytea" : "text";
}

// Accepts an optional sign, digits and at most one point, with at least one digit: "-1.5" and ".5"
// pass, while "", "-", "1e5" and "0x10" do not.
bool IsNumberLiteral(const std::string& text) {
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// True only when the text is one whole literal, with inner quotes doubled. 'it''s' passes; 'a' ||
// 'b' fails at the quote after a, which is followed by a space. This keeps an expression that
// merely starts and ends with quotes from passing as a literal.
bool IsStringLiteral(const std::string& text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\'') {
      if (i + 2 >= text.size() || text[i + 1] != '\'') return false;
      ++i;
    }
  }
  return true;
}

// The server's default for the column, "" when the SQLite one is not moved
// (an expression in SQLite's dialect): literals, Null and the current time.
std::string ServerDefault(const Column& column) {
  std::string sql = column.default_sql;
  // SQLite may report a default in parentheses: ((5)) becomes 5. An expression such as (1)+(2) is
  // stripped to 1)+(2, which no test below accepts, so it is still left behind.
  while (sql.size() >= 2 && sql.front() == '(' && sql.back() == ')') {
    sql = sql.substr(1, sql.size() - 2);
  }
  const std::string upper = AsciiUpper(sql);
  if (upper == "NULL") return "NULL";
  const bool date_type = column.server_type == "date" || column.server_type == "timestamp(0)" ||
                         column.server_type == "time(0)";
  // SQLite's current times are UTC, as text.
  if (upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_DATE" || upper == "CURRENT_TIME") {
    const char* format = upper == "CURRENT_TIMESTAMP" ? "YYYY-MM-DD HH24:MI:SS"
                         : upper == "CURRENT_DATE"    ? "YYYY-MM-DD"
                                                      : "HH24:MI:SS";
    // The text SQLite would store, built from the server's clock in UTC; a date column needs the
    // cast, because the server does not assign text to it by itself.
    const std::string text = std::string("to_char(now() AT TIME ZONE 'UTC', '") + format + "')";
    if (date_type) return text + "::" + column.server_type;
    if (column.kind == ColumnKind::kText || column.kind == ColumnKind::kAny ||
        column.kind == ColumnKind::kDate) {
      return text;
    }
    return "";
  }
  // SQLite keeps booleans as numbers or words, and the server takes no bare number as a boolean
  // default: 1 and -1 become true, 0 becomes false, other text is not moved.
  if (column.kind == ColumnKind::kBoolean) {
    if (upper == "TRUE" || upper == "'YES'" || upper == "'TRUE'" ||
        (IsNumberLiteral(sql) && std::strtod(sql.c_str(), nullptr) != 0)) {
      return "true";
    }
    if (upper == "FALSE" || upper == "'NO'" || upper == "'FALSE'" || IsNumberLiteral(sql)) {
      return "false";
    }
    return "";
  }
  if (IsNumberLiteral(sql)) {
    // Neither a date type nor bytea takes a number as its default.
    return column.server_type == "bytea" ? "" : (date_type ? "" : sql);
  }
  if (IsStringLiteral(sql)) return column.server_type == "bytea" ? "" : sql;
  return "";
}

// Reads the tables in the order of the schema and settles each column's server type. What has no
// counterpart is added to `notes` and left out, so the move goes on without it. The caller's
// transaction must keep writers away, because types and row counts come from the data.
std::vector<Table> ReadSchema(sqlite3* db, std::vector<std::string>* notes) {
  std::vector<Table> tables;
  // SQLite's own tables, such as sqlite_sequence, are passed over. The escaped underscore stands
  // for itself, so a user's table named sqlitedata is still listed.
  Statement list(db,
                 "SELECT name, type, sql FROM sqlite_schema WHERE type IN ('table', 'view', "
                 "'trigger') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  while (list.Step()) {
    const std::string kind = list.Text(1);
    if (kind != "table") {
      notes->push_back("the " + kind + " " + list.Text(0) +
                       " is not moved (it is written in SQLite's SQL)");
      continue;
    }
    Table table;
    table.name = list.Text(0);
    table.rowid = AsciiUpper(list.Text(2)).find("WITHOUT ROWID") == std::string::npos;
    tables.push_back(table);
  }
  for (Table& table : tables) {
    const std::string quoted = QuoteIdentifier(table.name);
    {
      Statement info(db, "PRAGMA table_info(" + quoted + ")");
      while (info.Step()) {
        Column column;
        column.name = info.Text(1);
        column.declared = info.Text(2);
        column.not_null = info.Integer(3) != 0;
        column.has_default = !info.IsNull(4);
        column.default_sql = info.Text(4);
        column.key_position = static_cast<int>(info.Integer(5));
        table.columns.push_back(column);
      }
    }
    // The size of the primary key must be known before the next loop, as one column cannot tell
    // whether it is the whole key.
    int keys = 0;
    for (const Column& column : table.columns) keys += column.key_position > 0 ? 1 : 0;
    for (Column& column : table.columns) {
      column.server_type = ServerType(db, table, &column);
      // SQLite numbers the rows of a lone INTEGER PRIMARY KEY itself.
      if (keys == 1 && column.key_position == 1 && table.rowid &&
          AsciiUpper(column.declared) == "INTEGER") {
        table.identity = true;
      }
      // ServerDefault reads the server type and kind, so this must follow the call to ServerType.
      // CreateTableSql asks again and leaves out the same defaults.
      if (column.has_default && ServerDefault(column).empty()) {
        notes->push_back("the default " + column.default_sql + " of " + table.name + "." +
                         column.name + " is not moved (the server would compute it otherwise)");
      }
    }
    {
      Statement indexes(db, "PRAGMA index_list(" + quoted + ")");
      while (indexes.Step()) {
        const std::string origin = indexes.Text(3);
        // CreateTableSql writes the PRIMARY KEY clause, from which the server makes this index
        // itself.
        if (origin == "pk") continue;
        Index index;
        index.name = indexes.Text(1);
        index.unique = indexes.Integer(2) != 0;
        // A partial index covers only the rows its WHERE clause selects. Created without that
        // clause, a unique one could refuse rows that SQLite accepts.
        if (indexes.Integer(4) != 0) {
          notes->push_back("the partial index " + index.name + " is not moved");
          continue;
        }
        bool plain = true;
        Statement columns(db, "PRAGMA index_info(" + QuoteIdentifier(index.name) + ")");
        while (columns.Step()) {
          // SQLite gives no column name for an indexed expression; one such part rules out the
          // whole index.
          if (columns.IsNull(2)) plain = false;
          index.columns.push_back(columns.Text(2));
        }
        if (!plain || index.columns.empty()) {
          notes->push_back("the index " + index.name + " on an expression is not moved");
          continue;
        }
        // A UNIQUE constraint's index is named by SQLite; the server names its own.
        if (origin != "c") index.name.clear();
        table.indexes.push_back(index);
      }
    }
    {
      Statement keys_out(db, "PRAGMA foreign_key_list(" + quoted + ")");
      // One row is enough, as the note covers all the foreign keys of the table.
      if (keys_out.Step()) {
        notes->push_back("the foreign keys of " + table.name + " are not moved");
      }
    }
    Statement count(db, "SELECT count(*) FROM " + quoted);
    count.Step();
    table.rows = count.Integer(0);
  }
  return tables;
}

std::string CreateTableSql(const Table& table) {
  std::string sql = "CREATE TABLE " + Quoted(table.name) + " (";
  // Slots in the order of the key, which may differ from that of the columns: for columns a, b
  // with PRIMARY KEY (b, a), b has position 1 and fills slot 0, so the clause keeps b first.
  std::vector<const Column*> key(table.columns.size(), nullptr);
  size_t key_size = 0;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    if (i > 0) sql += ", ";
    sql += Quoted(column.name) + " " + column.server_type;
    // BY DEFAULT, not ALWAYS, so that CopyRows may insert the old key values explicitly.
    if (table.identity && column.key_position == 1) sql += " GENERATED BY DEFAULT AS IDENTITY";
    if (column.not_null) sql += " NOT NULL";
    const std::string default_sql = column.has_default ? ServerDefault(column) : "";
    if (!default_sql.empty()) sql += " DEFAULT " + default_sql;
    if (column.key_position > 0) {
      key[static_cast<size_t>(column.key_position - 1)] = &column;
      ++key_size;
    }
  }
  if (key_size > 0) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < key_size; ++i) {
      if (key[i] == nullptr) continue;
      sql += (i > 0 ? ", " : "") + Quoted(key[i]->name);
    }
    sql += ")";
  }
  return sql + ")";
}

// The server's hex input form for bytea: the bytes 10 and 255 give \x0aff, and no bytes give \x
// alone.
std::string Hex(const void* data, int size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "\\x";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The server's text of the SQLite value in `column` of the current row;
// false for Null.
bool ServerText(sqlite3_stmt* row, int index, const Column& column, const std::string& table,
                std::string* text) {
  // Asked first, because SQLite leaves the reported type undefined once a reader has converted the
  // value.
  const int type = sqlite3_column_type(row, index);
  if (type == SQLITE_NULL) return false;
  if (column.server_type == "bytea") {
    *text = Hex(sqlite3_column_blob(row, index), sqlite3_column_bytes(row, index));
    return true;
  }
  // A column declared boolean may still hold numbers or words in SQLite. Numbers are true unless
  // 0; words go through ConvertText.
  if (column.kind == ColumnKind::kBoolean) {
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      *text = sqlite3_column_double(row, index) != 0 ? "t" : "f";
      return true;
    }
    const Value value = ConvertText(reinterpret_cast<const char*>(sqlite3_column_text(row, index)),
                                    ColumnType{ColumnKind::kBoolean, 0}, table + "." + column.name);
    *text = value.AsBoolean() ? "t" : "f";
    return true;
  }
  if (type == SQLITE_FLOAT) {
    char buffer[40];
    // 17 significant digits bring back the same double: 0.1 is sent as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", sqlite3_column_double(row, index));
    *text = buffer;
    return true;
  }
  *text = std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, index)),
                      static_cast<size_t>(sqlite3_column_bytes(row, index)));
  return true;
}

// Streams the table to the server in INSERTs of many rows. It runs inside the caller's server
// transaction, so a refused batch undoes the earlier ones as well.
void CopyRows(sqlite3* db, Server& server, const Table& table, const MoveOptions& options) {
  std::string columns, sqlite_columns;
  for (const Column& column : table.columns) {
    // Both lists follow the order of `table.columns`, so the column at index i of a row matches
    // the i-th name in the INSERT.
    columns += (columns.empty() ? "" : ", ") + Quoted(column.name);
    sqlite_columns += (sqlite_columns.empty() ? "" : ", ") + QuoteIdentifier(column.name);
  }
  // In the file's order, which the server keeps for a table without a key.
  Statement rows(db, "SELECT " + sqlite_columns + " FROM " + QuoteIdentifier(table.name) +
                         (table.rowid ? " ORDER BY _rowid_" : ""));
  const int width = static_cast<int>(table.columns.size());
  // 30 columns give 20000 / 30 = 666 rows a batch. The outer max keeps at least one row, however
  // wide the table is.
  const int batch_rows = std::max(1, std::min(kBatchRowsMost, kBatchValues / std::max(1, width)));
  const std::string head = "INSERT INTO " + Quoted(table.name) + " (" + columns + ") VALUES ";
  std::vector<std::string> values;
  std::vector<bool> nulls;
  int in_batch = 0;
  int64_t done = 0;
  std::string sql = head;
  // Sends the collected rows and starts a new batch. With none it does nothing, as an INSERT that
  // ends at VALUES would be refused; this covers an empty table and a last batch that was exactly
  // full.
  auto flush = [&]() {
    if (in_batch == 0) return;
    server.ExecNullable(sql, values, nulls);
    done += in_batch;
    if (options.progress) options.progress(table.name, done, table.rows);
    values.clear();
    nulls.clear();
    in_batch = 0;
    sql = head;
  };
  while (rows.Step()) {
    sql += in_batch == 0 ? "(" : ", (";
    for (int i = 0; i < width; ++i) {
      std::string text;
      const bool present =
          ServerText(rows.get(), i, table.columns[static_cast<size_t>(i)], table.name, &text);
      // A Null takes a place in both vectors too, so that parameter numbers stay in step. Two rows
      // of two columns read ($1, $2), ($3, $4), as the number is the size after the push.
      values.push_back(std::move(text));
      nulls.push_back(!present);
      sql += (i > 0 ? ", $" : "$") + std::to_string(values.size());
    }
    sql += ")";
    if (++in_batch == batch_rows) flush();
  }
  // The rows left over after the last full batch.
  flush();
}

// Copies the SQLite database `db` into the new file `path`, consistently.
void CopySqliteFile(const std::string& source, const std::string& path) {
  // Its own connection to the source sees the last committed state. The caller's write lock still
  // lets it read, so the copy must be made before the caller's changes to the file are committed.
  Sqlite from, to;
  if (sqlite3_open_v2(source.c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open_v2(path.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK) {
    Fail("cannot copy the SQLite file to " + path);
  }
  sqlite3_busy_timeout(from.db, kBusyMilliseconds);
  sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
  if (backup == nullptr) Fail("cannot copy the SQLite file to " + path);
  // -1 copies all pages in one step, under a single read lock, so no write can fall between two
  // parts of the copy.
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    Fail("cannot copy the SQLite file to " + path + ": " + sqlite3_errstr(rc));
  }
}

}  // namespace

// Names the server for messages without the password. User app, host db1, port 5433 and database
// shop give app@db1:5433/shop; a missing database falls back to the user's name, as libpq does.
std::string DescribeUri(const std::string& uri) {
  const std::string user = LinkUriOption(uri, "user");
  const std::string host = LinkUriOption(uri, "host");
  const std::string database = LinkUriOption(uri, "dbname");
  std::string text = user.empty() ? "" : user + "@";
  text += host.empty() ? "localhost" : host;
  const std::string port = LinkUriOption(uri, "port");
  if (!port.empty()) text += ":" + port;
  return text + "/" + (database.empty() ? user : database);
}

// Connects, checks the role and disconnects; it returns only if both succeed, and writes nothing.
void CheckLinkTarget(const std::string& uri) {
  Server server(uri);
  CheckRole(server);
}

// Writes or updates the link `file`, keeping the lines after its URI. The file is replaced last,
// so a bad option, an unreachable server or a refused role leaves the old link as it was. The
// returned note is empty unless the write slot could not be made.
std::string WriteLink(const std::string& file, const std::string& uri, const std::string& sign_on) {
  if (Exists(file) && IsSqliteFile(file)) {
    Fail(file + " is an SQLite database; `veltro-admin move` moves it onto the server");
  }
  std::string existing;
  if (Exists(file) && DatabaseFileKindOf(file, &existing) != DatabaseFileKind::kLink) {
    Fail(file + " exists and is no link; nothing was changed");
  }
  std::string kept;
  if (Exists(file)) {
    std::ifstream in(file, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string text = LinkText(uri, kept, sign_on);
  Server server(uri);
  CheckRole(server);
  std::string note;
  // A role that only reads needs no slot: the link serves queries anyway.
  try {
    server.Exec("BEGIN");
    server.Exec(kPgWriteSlotCreate);
    server.Exec(kPgWriteSlotFill);
    server.Exec("COMMIT");
  } catch (const std::runtime_error&) {
    // After a failed statement the server refuses everything but the end of the transaction. If
    // the connection itself is lost, this throws as well and the link is not written.
    server.Exec("ROLLBACK");
    note = std::string("the role may not make the gateway's table ") + kPgWriteSlotTable +
           ", the write slot, so writes through the link are refused until the database's "
           "owner links it once";
  }
  ReplaceFile(file, text, file, LinkMode(uri));
  return note;
}

// Checks first, then fills the server inside a transaction, then swaps the files. Until the
// server's COMMIT a failure leaves both sides as they were; after it the order is the kept copy,
// the link, and last the emptying of the old file.
MoveResult MoveDatabase(const std::string& file, const std::string& uri,
                        const MoveOptions& options) {
  if (!Exists(file)) Fail("there is no " + file);
  if (!IsSqliteFile(file)) {
    std::string link;
    if (DatabaseFileKindOf(file, &link) == DatabaseFileKind::kLink) {
      Fail(file + " is a link already: its database is on a server");
    }
    Fail(file + " is no SQLite database");
  }
  // Built before anything is touched, so that a wrong sign-on option stops the move here.
  const std::string link_text = LinkText(uri, "", options.sign_on);
  const std::string kept = file + ".sqlite";
  if (Exists(kept)) {
    Fail(kept + " exists: the SQLite file would be kept there; move it away first");
  }
  Server server(uri);
  CheckRole(server);

  // If something below throws, closing this connection rolls back its transaction, so the file's
  // tables stay.
  Sqlite source;
  if (sqlite3_open_v2(file.c_str(), &source.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Fail("cannot open " + file + ": " + sqlite3_errmsg(source.db));
  }
  sqlite3_busy_timeout(source.db, kBusyMilliseconds);
  // Writers of the file wait from here until its link is in place.
  if (sqlite3_exec(source.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot have " + file + " to itself: " + sqlite3_errmsg(source.db));
  }
  MoveResult result;
  const std::vector<Table> tables = ReadSchema(source.db, &result.notes);

  std::vector<std::string> clashes;
  std::set<std::string> server_names;
  for (const Table& table : tables) {
    server_names.insert(PgServerName(table.name));
    // Compared by the server's form of the name, and only among relations that an unqualified name
    // would find.
    if (server.One("SELECT 1 FROM pg_catalog.pg_class WHERE relname = $1 AND "
                   "relkind IN ('r', 'v', 'm', 'p', 'f') AND pg_catalog.pg_table_is_visible(oid)",
                   {PgServerName(table.name)}) == "1") {
      clashes.push_back(table.name);
    }
  }
  if (!clashes.empty() && !options.replace) {
    std::string names;
    for (const std::string& name : clashes) names += (names.empty() ? "" : ", ") + name;
    Fail("the server database has tables of the same names already (" + names +
         "); nothing was changed (--replace drops them first)");
  }
  // On the server, tables and indexes of a schema share one set of names. Checked before BEGIN,
  // this gives a clear message instead of a refusal after rows were copied. Indexes without a name
  // are passed over, as the server picks a free one.
  for (const Table& table : tables) {
    for (const Index& index : table.indexes) {
      if (!index.name.empty() && server_names.count(PgServerName(index.name)) > 0) {
        Fail("the index " + index.name + " has the name of a table, which the server refuses");
      }
    }
  }

  // Drops, tables, rows and indexes form one transaction; a throw before COMMIT closes the
  // connection, and the server then undoes them all.
  server.Exec("BEGIN");
  // `clashes` is empty here unless options.replace is set.
  for (const std::string& name : clashes) server.Exec("DROP TABLE " + Quoted(name));
  server.Exec(std::string("CREATE TABLE IF NOT EXISTS ") + kPgNamesTable +
              " (name text PRIMARY KEY)");
  server.Exec(kPgWriteSlotCreate);
  server.Exec(kPgWriteSlotFill);
  server.Exec(kPgDeclaredTypesCreate);
  std::set<std::string> spellings;
  for (const Table& table : tables) {
    server.Exec(CreateTableSql(table));
    // Fields report the types the SQLite schema declared.
    server.Exec(std::string("DELETE FROM ") + kPgDeclaredTypesTable + " WHERE table_name = $1",
                {PgServerName(table.name)});
    for (const Column& column : table.columns) {
      // The server type is read back from the catalog, in the server's own spelling. $4 is quoted
      // because a regclass is parsed like a name in SQL; $1 and $2 are compared as plain text and
      // must not be.
      server.Exec(std::string("INSERT INTO ") + kPgDeclaredTypesTable +
                      " SELECT $1, a.attname, $3, pg_catalog.format_type(a.atttypid, "
                      "a.atttypmod) FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
                      "$4::regclass AND a.attname = $2",
                  {PgServerName(table.name), PgServerName(column.name), column.declared,
                   Quoted(table.name)});
    }
    spellings.insert(table.name);
    for (const Column& column : table.columns) spellings.insert(column.name);
    CopyRows(source.db, server, table, options);
    for (const Column& column : table.columns) {
      if (table.identity && column.key_position == 1 && table.rows > 0) {
        // Rows inserted with explicit keys do not advance the sequence. If the highest key is 57,
        // the next new row gets 58; without this the numbering would start at 1 and collide. The
        // first argument is parsed as an SQL name and so is quoted, the second is taken literally.
        server.Exec(
            "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence($1, $2), "
            "(SELECT max(" +
                Quoted(column.name) + ") FROM " + Quoted(table.name) + "))",
            {Quoted(table.name), PgServerName(column.name)});
      }
    }
    // Made after the rows, since building an index once is cheaper than updating it for each
    // insert.
    for (const Index& index : table.indexes) {
      std::string sql = index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
      if (!index.name.empty()) sql += Quoted(index.name) + " ";
      sql += "ON " + Quoted(table.name) + " (";
      for (size_t i = 0; i < index.columns.size(); ++i) {
        sql += (i > 0 ? ", " : "") + Quoted(index.columns[i]);
      }
      server.Exec(sql + ")");
    }
    result.tables.push_back(table.name);
    result.rows += table.rows;
  }
  // The latest move's spelling of a name wins.
  for (const std::string& name : spellings) {
    // Only spellings that the server's form loses need a record.
    if (!IsPlainSqlName(name) || PgServerName(name) == name) continue;
    // The key of this table is case-sensitive, so without the delete ID and Id could stand side by
    // side. If one move has both, the set's byte order puts Id later, and Id stays.
    server.Exec(std::string("DELETE FROM ") + kPgNamesTable + " WHERE lower(name) = lower($1)",
                {name});
    server.Exec(std::string("INSERT INTO ") + kPgNamesTable + " VALUES ($1)", {name});
  }

  const std::string copy = kept + ".veltro-new";
  // Removes what an interrupted move may have left, so the copy starts from a new file.
  unlink(copy.c_str());
  try {
    CopySqliteFile(file, copy);
    struct stat info;
    if (stat(file.c_str(), &info) == 0) {
      chmod(copy.c_str(), info.st_mode & 07777);
      if (geteuid() == 0 && chown(copy.c_str(), info.st_uid, info.st_gid) != 0) {
        Fail("cannot give " + copy + " the owner of " + file);
      }
    }
    // Comes after the copy is complete: if copying fails, the server keeps nothing, and if COMMIT
    // fails, the copy is removed below.
    server.Exec("COMMIT");
  } catch (...) {
    unlink(copy.c_str());
    throw;
  }
  // The server has committed by now, so a failure can only be reported, not undone.
  if (rename(copy.c_str(), kept.c_str()) != 0) {
    Fail("the tables are on the server, but " + kept + " cannot be written; " + file +
         " is unchanged");
  }
  // Comes after the rename: once the link takes the file's name, the SQLite data can be found only
  // under the kept name.
  ReplaceFile(file, link_text, file, LinkMode(uri));
  // A request that opened the file before the link took its place waits for
  // the write slot, then writes to the old file, where its write would be
  // lost: it finds no tables there and fails instead. FILE.sqlite keeps them.
  for (const Table& table : tables) {
    sqlite3_exec(source.db, ("DROP TABLE " + QuoteIdentifier(table.name)).c_str(), nullptr, nullptr,
                 nullptr);
  }
  // Makes the drops take effect and lets waiting writers go on. The move itself is complete, so a
  // failure here adds a note instead of throwing.
  if (sqlite3_exec(source.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    result.notes.push_back("requests that had " + file +
                           " open before the move may still write to it");
  }
  return result;
}

}  // namespace db
}  // namespace veltro
