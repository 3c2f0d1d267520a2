// One libpq connection of a linked database, and the SQL text checks that
// come before anything reaches the server.
#ifndef VELTRO_DB_POSTGRES_PG_CONNECTION_H_
#define VELTRO_DB_POSTGRES_PG_CONNECTION_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/postgres/pg_sign_on.h"

struct pg_conn;
struct pg_result;

namespace veltro {
namespace db {

// The time the statements of one workspace may run together.
class PgBudget {
 public:
  static constexpr double kStatementSeconds = 10.0;
  double remaining() const { return remaining_; }
  void Spend(double seconds) { remaining_ -= seconds; }

 private:
  double remaining_ = kStatementSeconds;
};

struct PgResultFree {
  void operator()(pg_result* result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultFree>;

// A source statement as the server will see it: one statement with its
// closing ";" and what follows cut off, "?" placeholders numbered $1, $2...
// when asked, and the spelling of each bare name as written (by its folded,
// lower-case form). `stacked` is true when another statement follows.
struct ScannedSql {
  std::string statement;
  bool stacked = false;
  int placeholders = 0;
  std::map<std::string, std::string> spellings;
};
ScannedSql ScanSql(const std::string& sql, bool number_placeholders);

class PgConnection {
 public:
  // Connects through `uri`, refuses a role that is a superuser or may bypass
  // row-level security, and begins the one read-only, repeatable-read
  // transaction of the connection's life. `label` names the database in
  // messages; the URI never appears in one. A `writer` connection goes to
  // the primary, begins nothing and reads no names: PgWriter drives it.
  // With a `login` (pg_sign_on.h), the server signs its user on instead of
  // the link's role, and a refused login throws 3029. Without `begin_now`
  // the transaction waits for BeginSnapshot.
  PgConnection(const std::string& uri, std::string label, bool prefer_standby,
               std::shared_ptr<PgBudget> budget, bool writer = false,
               std::shared_ptr<const PgLogin> login = nullptr, bool begin_now = true);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  const std::string& label() const { return label_; }

  // Begins the read-only transaction and reads the recorded names: from
  // here on the connection reads the state the server has committed now.
  void BeginSnapshot();

  // Runs one statement of the gateway's own with text `parameters`, within
  // the time bound; throws the engine error the server's failure maps to.
  PgResult Exec(const std::string& sql, const std::vector<std::string>& parameters = {});
  // Runs the gateway's own cursor commands (no outside text but the
  // parameters of Exec), the time bound set for them.
  PgResult Command(const std::string& sql);

  // Takes the time since `*mark` (when set, and when `spend`) from the
  // budget, and sets it to now: a set's time counts whole from one batch of
  // rows to the next, the gateway's handling of the rows with it, so that a
  // huge result stops within the bound too.
  void ChargeSince(double* mark, bool spend = true);

  // The spelling recorded for a folded name (table or column), "" for none.
  std::string RecordedSpelling(const std::string& folded) const;
  // True when the database records the SQLite declared types of its columns.
  bool RecordsDeclaredTypes() const { return records_declared_types_; }

  // Runs `sql` with no time bound set first and its result dropped: the
  // rollbacks that must run in a failed transaction.
  void ExecUnchecked(const char* sql) noexcept;
  // True while a transaction is open and no statement of it has failed:
  // only then does COMMIT store anything.
  bool InSoundTransaction() const;

  // Ends the transaction and the connection; later calls throw 3420.
  void Close();

 private:
  void SetBound();
  // `sql` is the text the server was sent, which its error positions count in.
  PgResult Check(PgResult result, double started, const std::string& sql);
  [[noreturn]] void Fail(pg_result* result, const std::string& sql);

  pg_conn* conn_ = nullptr;
  std::string uri_;
  std::string label_;
  std::shared_ptr<PgBudget> budget_;
  bool writer_ = false;
  std::map<std::string, std::string> recorded_;
  bool records_declared_types_ = false;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_CONNECTION_H_
