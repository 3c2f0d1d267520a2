/*
 * Runs statements on one libpq connection within a time budget and turns the server's failures
 * into engine errors. The constructor connects, checks the login and the role, and for a reader
 * begins the snapshot unless told to wait. Exec and Command refuse a closed connection or a spent
 * budget, set the server's timeout from what is left, and hand the result to Check. Check charges
 * the time, takes a failed reader back to its savepoint and lets Fail choose the error. ScanSql
 * works on text alone and needs no connection.
 */
#include "db/postgres/pg_connection.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"
#include "db/postgres/pg_link.h"
#include "db/postgres/pg_names.h"

namespace veltro {
namespace db {
namespace {

// The table that keeps each table and column name as the SQLite schema wrote
// it: the server keeps the names folded to lower case.
constexpr char kNamesTable[] = "veltro_names";

// Seconds on the steady clock, which a change of the system time does not move; only differences
// between two readings mean anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes from 0x80 up count as letters, so a UTF-8 name is never split inside a character.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsNamePart(unsigned char c) { return IsNameStart(c) || std::isdigit(c) || c == '$'; }

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The name of the missing table as the statement wrote it (SQLite's message
// names it so), from the server's error position: a character count from 1
// into `sql`. Without one, the name in the server's `detail`.
std::string MissingTableName(const std::string& sql, const char* position,
                             const std::string& detail) {
  // A missing position gives 0, which skips both loops below and leaves the name to `detail`.
  long characters = position != nullptr ? std::strtol(position, nullptr, 10) : 0;
  size_t at = 0;
  while (characters > 1 && at < sql.size()) {
    // Steps over one character: its first byte, then its UTF-8 continuation bytes (10xxxxxx). For
    // `é t` and position 3, `at` goes 0, 2, 3 and stops on the "t", the fourth byte.
    ++at;
    while (at < sql.size() && (static_cast<unsigned char>(sql[at]) & 0xC0) == 0x80) ++at;
    --characters;
  }
  std::string name;
  // One name, or names joined by "." (schema.table), each bare or quoted.
  while (characters == 1 && at < sql.size()) {
    if (sql[at] == '"') {
      size_t i = at + 1;
      for (; i < sql.size(); ++i) {
        if (sql[i] != '"') {
          name += sql[i];
        } else if (i + 1 < sql.size() && sql[i + 1] == '"') {
          // A doubled quote stands for one: `"a""b"` gives a"b.
          name += '"';
          ++i;
        } else {
          break;
        }
      }
      at = i + 1;
    } else if (IsNameStart(static_cast<unsigned char>(sql[at]))) {
      const size_t start = at;
      while (at < sql.size() && IsNamePart(static_cast<unsigned char>(sql[at]))) ++at;
      name += sql.substr(start, at - start);
    } else {
      break;
    }
    // A dot leads to another part, so `main."My Table"` gives main.My Table.
    if (at >= sql.size() || sql[at] != '.') break;
    name += '.';
    ++at;
  }
  // A name that ends in "." lost its last part, so the server's text is used instead: `relation
  // "orders" does not exist` gives orders, and a text without a pair of quotes is returned whole.
  if (!name.empty() && name.back() != '.') return name;
  const size_t open = detail.find('"');
  const size_t close = open == std::string::npos ? open : detail.find('"', open + 1);
  return close == std::string::npos ? detail : detail.substr(open + 1, close - open - 1);
}

}  // namespace

void PgResultFree::operator()(pg_result* result) const { Libpq().clear(result); }

// Each round finds the token at `i`, sets `next` just past it, and copies or replaces it. Quotes,
// dollar quotes and remarks are taken whole, so a ";" or "?" inside them has no effect. With
// numbering, `SELECT a FROM T WHERE b = ? -- x` becomes `SELECT a FROM T WHERE b = $1`, and
// `spellings` maps "t" to "T"; keywords are recorded as well.
ScannedSql ScanSql(const std::string& sql, bool number_placeholders) {
  ScannedSql scanned;
  const size_t n = sql.size();
  size_t i = 0;
  std::string& out = scanned.statement;
  // Copies sql[from, to) unchanged.
  auto copy = [&](size_t from, size_t to) { out.append(sql, from, to - from); };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    size_t next = i + 1;
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      next = sql.find('\n', i);
      next = next == std::string::npos ? n : next;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 0;  // the server nests block comments
      for (next = i; next < n; ++next) {
        if (sql.compare(next, 2, "/*") == 0) {
          ++depth;
          ++next;
        } else if (sql.compare(next, 2, "*/") == 0) {
          ++next;
          if (--depth == 0) break;
        }
      }
      // The loop breaks on the closing "/", so one is added. In an unclosed comment `next` may
      // have stepped past the end, and is brought back to n.
      next = next < n ? next + 1 : n;
    } else if (c == '\'' || c == '"') {
      // Only an E string takes backslash escapes: in `E'it\'s'` the middle quote does not close
      // it. The E must stand alone; the last letter of a longer word before the quote does not
      // count.
      const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                           (i < 2 || !IsNamePart(static_cast<unsigned char>(sql[i - 2])));
      for (next = i + 1; next < n; ++next) {
        if (escapes && sql[next] == '\\') {
          ++next;
        } else if (sql[next] == static_cast<char>(c)) {
          if (next + 1 < n && sql[next + 1] == static_cast<char>(c)) {
            ++next;
          } else {
            break;
          }
        }
      }
      next = next < n ? next + 1 : n;
    } else if (c == '$' && (i == 0 || !IsNamePart(static_cast<unsigned char>(sql[i - 1])))) {
      // Looks for a dollar quote, `$$` or `$tag$`. In `$1` the digit cannot start a tag and is no
      // second "$", so the "$" is copied by itself. A "$" after a name character belongs to that
      // name and does not come here.
      size_t tag_end = i + 1;
      if (tag_end < n && IsNameStart(static_cast<unsigned char>(sql[tag_end]))) {
        while (tag_end < n && IsNamePart(static_cast<unsigned char>(sql[tag_end])) &&
               sql[tag_end] != '$') {
          ++tag_end;
        }
      }
      if (tag_end < n && sql[tag_end] == '$') {
        const std::string tag = sql.substr(i, tag_end - i + 1);
        // The body ends only at the same tag: `$q$a;b$q$` is one token. Without a closing tag it
        // runs to the end of the text.
        const size_t close = sql.find(tag, tag_end + 1);
        next = close == std::string::npos ? n : close + tag.size();
      }
    } else if (IsNameStart(c)) {
      while (next < n && IsNamePart(static_cast<unsigned char>(sql[next]))) ++next;
      const std::string word = sql.substr(i, next - i);
      // emplace keeps the first spelling: `Orders` followed by `ORDERS` records Orders. Quoted
      // names are not recorded.
      scanned.spellings.emplace(Folded(word), word);
    } else if (c == '?' && number_placeholders) {
      out += "$" + std::to_string(++scanned.placeholders);
      i = next;
      continue;
    } else if (c == ';') {
      // Anything but blanks and remarks after it is a second statement.
      const ScannedSql rest = ScanSql(sql.substr(i + 1), false);
      for (unsigned char r : rest.statement) {
        if (!std::isspace(r)) scanned.stacked = true;
      }
      break;
    }
    // A remark reaches the server as a blank.
    const bool remark = (c == '-' || c == '/') && next > i + 1;
    if (remark) {
      out += ' ';
    } else {
      copy(i, next);
    }
    i = next;
  }
  if (!scanned.stacked) {
    size_t last = out.size();
    while (last > 0 && std::isspace(static_cast<unsigned char>(out[last - 1]))) --last;
    out.resize(last);
  }
  return scanned;
}

// The destructor does not run when a constructor throws, so each failure after connecting must
// finish `conn_` here before the exception leaves.
PgConnection::PgConnection(const std::string& uri, std::string label, bool prefer_standby,
                           std::shared_ptr<PgBudget> budget, bool writer,
                           std::shared_ptr<const PgLogin> login, bool begin_now)
    : uri_(uri), label_(std::move(label)), budget_(std::move(budget)), writer_(writer) {
  // A standby refuses writes, so a writer always asks for a read-write server.
  if (writer_) prefer_standby = false;
  if (LoadLibpq() == nullptr) {
    ThrowEngineError(kErrCannotOpen, "Couldn't open the linked database '" + label_ +
                                         "': the PostgreSQL client library " + LibpqName() +
                                         " cannot be loaded.");
  }
  // The link's own settings, read after these, win over them.
  const char* keywords[] = {"connect_timeout",
                            "application_name",
                            "client_encoding",
                            "options",
                            "target_session_attrs",
                            "dbname",
                            login ? "user" : nullptr,
                            "password",
                            nullptr};
  // Paired with `keywords` by index. A null keyword ends the list, so without a login neither the
  // user nor the password entry is read. With one, both come after "dbname" and so win over the
  // URI's own.
  const char* values[] = {"10",
                          "veltro",
                          "UTF8",
                          "-c DateStyle=ISO -c extra_float_digits=1 -c IntervalStyle=postgres",
                          prefer_standby ? "prefer-standby" : "read-write",
                          uri.c_str(),
                          login ? login->user.c_str() : nullptr,
                          login ? login->password.c_str() : nullptr,
                          nullptr};
  // The last argument, 1, makes libpq expand the "dbname" value as a connection string, which is
  // how the whole URI takes effect.
  conn_ = Libpq().connectdb_params(keywords, values, 1);
  // Runs before the status test below, which would report a refused login as a database that
  // cannot be opened.
  if (login != nullptr && conn_ != nullptr) {
    try {
      CheckServerLogin(conn_, label_);
    } catch (...) {
      Libpq().finish(conn_);
      conn_ = nullptr;
      throw;
    }
  }
  if (conn_ == nullptr || Libpq().status(conn_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is taken before finish frees it.
    const std::string detail =
        conn_ == nullptr ? "out of memory" : ScrubServerMessage(Libpq().error_message(conn_), uri_);
    Libpq().finish(conn_);
    conn_ = nullptr;
    ThrowEngineError(kErrCannotOpen, "Couldn't open the linked database '" + label_ +
                                         "' on its server (" + detail + ").");
  }
  try {
    // Such a role reads past every right: server files, other databases.
    PgResult role = Exec(
        "SELECT rolsuper OR rolbypassrls FROM pg_catalog.pg_roles WHERE rolname = current_user");
    // Anything but a single row reading "f" refuses the connection: no row at all, or a null,
    // which getvalue returns as an empty string.
    if (Libpq().ntuples(role.get()) != 1 ||
        std::strcmp(Libpq().getvalue(role.get(), 0, 0), "f") != 0) {
      ThrowEngineError(kErrCannotOpen,
                       "The linked database '" + label_ +
                           "' is reached through a role that is a superuser or may bypass "
                           "row-level security; the gateway does not work through such a role.");
    }
    if (!writer_ && begin_now) BeginSnapshot();
  } catch (...) {
    Libpq().finish(conn_);
    conn_ = nullptr;
    throw;
  }
}

// Under REPEATABLE READ the first query fixes the snapshot, so the names read here and the later
// statements see one state. The savepoint must come before any statement that may fail, as Check
// rolls back to it by name.
void PgConnection::BeginSnapshot() {
  Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // A failed statement aborts the transaction: it is rolled back to here,
  // which closes the cursors opened since.
  Exec("SAVEPOINT veltro_start");
  // Databases moved before the declared types were recorded have no table of
  // them; a signed-on role not granted it sees the server's types.
  PgResult tables = Exec(
      "SELECT relname, pg_catalog.has_table_privilege(oid, 'SELECT') FROM pg_catalog.pg_class "
      "WHERE relname IN ($1, $2) AND pg_catalog.pg_table_is_visible(oid)",
      {kNamesTable, kPgDeclaredTypesTable});
  bool names = false;
  for (int row = 0; row < Libpq().ntuples(tables.get()); ++row) {
    const std::string table = Libpq().getvalue(tables.get(), row, 0);
    names = names || table == kNamesTable;
    records_declared_types_ =
        records_declared_types_ ||
        (table == kPgDeclaredTypesTable && Libpq().getvalue(tables.get(), row, 1)[0] == 't');
  }
  // Without the table `recorded_` stays empty, and RecordedSpelling answers "" for each name.
  if (names) {
    PgResult recorded = Exec(std::string("SELECT name FROM ") + kNamesTable);
    for (int row = 0; row < Libpq().ntuples(recorded.get()); ++row) {
      const std::string name = Libpq().getvalue(recorded.get(), row, 0);
      recorded_.emplace(Folded(name), name);
    }
  }
}

PgConnection::~PgConnection() { Libpq().finish(conn_); }

// The null pointer makes SetBound throw from then on, and makes the destructor's finish do
// nothing. The server rolls back a transaction still open when its connection ends.
void PgConnection::Close() {
  Libpq().finish(conn_);
  conn_ = nullptr;
}

// A mark of 0 only starts the clock. With a mark of 100.0 and a clock at 100.3, 0.3 seconds are
// spent; without `spend` that time is dropped and the mark still moves.
void PgConnection::ChargeSince(double* mark, bool spend) {
  const double now = Now();
  if (spend && *mark > 0) budget_->Spend(now - *mark);
  *mark = now;
}

// Skips SetBound, which would throw on a spent budget, and sends no SET, which a failed
// transaction would refuse.
void PgConnection::ExecUnchecked(const char* sql) noexcept {
  if (conn_ != nullptr) Libpq().clear(Libpq().exec(conn_, sql));
}

bool PgConnection::InSoundTransaction() const {
  return conn_ != nullptr && Libpq().transaction_status(conn_) == PQTRANS_INTRANS;
}

std::string PgConnection::RecordedSpelling(const std::string& folded) const {
  const auto found = recorded_.find(folded);
  return found == recorded_.end() ? std::string() : found->second;
}

void PgConnection::SetBound() {
  if (conn_ == nullptr) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  if (budget_->remaining() <= 0) {
    ThrowEngineError(kErrTimeout, "The statement ran longer than its time limit and was stopped.");
  }
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<std::string>& parameters) {
  SetBound();
  const double started = Now();
  // The added 1 matters: 0.0004 seconds left would truncate to 0, and a statement_timeout of 0
  // means no limit at all.
  const int milliseconds = static_cast<int>(budget_->remaining() * 1000) + 1;
  const std::string bound_sql = "SET statement_timeout = " + std::to_string(milliseconds);
  Check(PgResult(Libpq().exec(conn_, bound_sql.c_str())), started, bound_sql);
  std::vector<const char*> values;
  for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
  // The extended protocol takes one command per call, hence the separate SET above. Values travel
  // apart from the SQL text, so their content is never parsed as SQL; parameters and results are
  // both in text form.
  return Check(PgResult(Libpq().exec_params(conn_, sql.c_str(), static_cast<int>(values.size()),
                                            nullptr, values.data(), nullptr, nullptr, 0)),
               started, sql);
}

PgResult PgConnection::Command(const std::string& sql) {
  SetBound();
  const double started = Now();
  // A statement may have changed the setting (set_config) since the last one.
  const int milliseconds = static_cast<int>(budget_->remaining() * 1000) + 1;
  // The simple protocol allows several commands in one message, so the limit and the statement
  // share a round trip; exec returns the result of the last one run.
  const std::string sent = "SET statement_timeout = " + std::to_string(milliseconds) + "; " + sql;
  // Check gets `sent`, not `sql`: the server counts error positions from the start of the SET.
  return Check(PgResult(Libpq().exec(conn_, sent.c_str())), started, sent);
}

PgResult PgConnection::Check(PgResult result, double started, const std::string& sql) {
  // Charged before the status is looked at, so a failed statement uses up budget too.
  budget_->Spend(Now() - started);
  const ExecStatusType status = result ? Libpq().result_status(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  // Going back to the savepoint keeps the reader's transaction and snapshot usable for the next
  // statement. A writer is left in its failed transaction, where InSoundTransaction turns false.
  if (!writer_ && conn_ != nullptr && Libpq().transaction_status(conn_) == PQTRANS_INERROR) {
    Libpq().clear(Libpq().exec(conn_, "ROLLBACK TO SAVEPOINT veltro_start"));
  }
  Fail(result.get(), sql);
}

// The SQLSTATE picks the error, and the order of the tests counts: single codes such as 42P01 come
// before their class, whose first two characters would match them as well. Each path throws.
void PgConnection::Fail(pg_result* result, const std::string& sql) {
  const char* state =
      result != nullptr ? Libpq().result_error_field(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary =
      result != nullptr ? Libpq().result_error_field(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  // Empty when there is no result or the failure carries no SQLSTATE, as when the connection is
  // lost; the test for class 08 below takes that case too.
  const std::string code = state != nullptr ? state : "";
  const std::string detail = ScrubServerMessage(
      primary != nullptr ? primary : (conn_ != nullptr ? Libpq().error_message(conn_) : ""), uri_);
  // 57014 is a cancelled query, which is how the server reports that statement_timeout ran out.
  if (code == "57014") {
    ThrowEngineError(kErrTimeout, "The statement ran longer than its time limit and was stopped.");
  }
  // What a read-only transaction or a cursor refuses is a statement that
  // would write.
  if (code == "25006" || code == "0A000") ThrowEngineError(kErrNotSelect, NotSelectMessage());
  // What a write's values break: the same numbers as the SQLite engine's.
  if (code == "22001") {
    ThrowEngineError(kErrFieldTooSmall,
                     "The field is too small to accept the amount of data you attempted to add.");
  }
  if (code == "22P02" || code == "22003" || code == "22007" || code == "22008") {
    ThrowEngineError(kErrConversion, "Data type conversion error: " + detail + ".");
  }
  // Class 23 holds the integrity violations, such as 23505 for a duplicate key and 23502 for a
  // null in a NOT NULL column.
  if (code.compare(0, 2, "23") == 0) {
    ThrowEngineError(kErrConstraint,
                     "The record breaks a key or rule of the table: " + detail + ".");
  }
  if (code == "55P03") {
    ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
  }
  if (code == "42P01") {
    const char* position = result != nullptr
                               ? Libpq().result_error_field(result, PG_DIAG_STATEMENT_POSITION)
                               : nullptr;
    ThrowEngineError(kErrTableNotFound,
                     TableNotFoundMessage(MissingTableName(sql, position, detail)));
  }
  if (code.compare(0, 2, "42") == 0) {
    ThrowEngineError(kErrSyntax, "The database engine refused the statement: " + detail + ".");
  }
  if (code.compare(0, 2, "08") == 0 || code.empty()) {
    ThrowEngineError(kErrEngine,
                     "The linked database '" + label_ + "' stopped answering (" + detail + ").");
  }
  ThrowEngineError(kErrEngine, "Database engine error: " + detail + ".");
}

}  // namespace db
}  // namespace veltro
