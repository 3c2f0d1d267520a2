#include "db/postgres/pg_writer.h"

#include <cstring>

#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"

namespace veltro {
namespace db {
namespace {

// The write slot: one advisory lock. Advisory locks belong to the server
// database they are taken in, so one key serves every linked database.
constexpr char kSlotKey[] = "1449487476, 1";  // "Velt", 1

std::string SlotWait() { return std::to_string(kWriteSlotWaitMilliseconds); }

}  // namespace

PgWriter::PgWriter(std::string uri, std::string label, std::shared_ptr<PgBudget> budget,
                   std::shared_ptr<const PgLogin> login)
    : uri_(std::move(uri)),
      label_(std::move(label)),
      budget_(std::move(budget)),
      login_(std::move(login)) {}

PgWriter::~PgWriter() = default;

PgConnection& PgWriter::Connection() {
  if (committed_) ThrowEngineError(kErrObjectClosed, "Object invalid or no longer set.");
  if (connection_) return *connection_;
  auto connection =
      std::make_unique<PgConnection>(uri_, label_, false, budget_, /*writer=*/true, login_);
  // A link that names its own target_session_attrs may land on a standby.
  PgResult recovery = connection->Exec("SELECT pg_catalog.pg_is_in_recovery()");
  if (std::strcmp(Libpq().getvalue(recovery.get(), 0, 0), "f") != 0) {
    ThrowEngineError(kErrCannotOpen, "Couldn't open the linked database '" + label_ +
                                         "' for writing: its server is a standby, and writes "
                                         "need the primary.");
  }
  connection_ = std::move(connection);
  return *connection_;
}

void PgWriter::TakeSlotForOpen() {
  PgConnection& connection = Connection();
  // The server queues the waiters, so the slot goes to them in turn.
  connection.Exec("SET lock_timeout = " + SlotWait());
  try {
    connection.Exec(std::string("SELECT pg_catalog.pg_advisory_lock(") + kSlotKey + ")");
  } catch (const GatewayError& error) {
    if (error.number() == kErrLocked) throw GatewayError(kErrExclusiveUse);
    throw;
  }
  holds_slot_ = true;
  // READ WRITE spelled out: a role or database may default to read-only.
  connection.Exec("BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
}

void PgWriter::Undo(const char* statement) noexcept { connection_->ExecUnchecked(statement); }

PgResult PgWriter::Write(const std::string& sql, const std::vector<std::string>& parameters) {
  PgConnection& connection = Connection();
  if (holds_slot_) {
    connection.Exec("SAVEPOINT veltro_write");
    try {
      PgResult result = connection.Exec(sql, parameters);
      connection.Exec("RELEASE SAVEPOINT veltro_write");
      return result;
    } catch (const GatewayError&) {
      Undo("ROLLBACK TO SAVEPOINT veltro_write; RELEASE SAVEPOINT veltro_write");
      throw;
    }
  }
  connection.Exec("BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
  try {
    connection.Exec("SET LOCAL lock_timeout = " + SlotWait());
    connection.Exec(std::string("SELECT pg_catalog.pg_advisory_xact_lock(") + kSlotKey + ")");
    PgResult result = connection.Exec(sql, parameters);
    connection.Exec("COMMIT");
    return result;
  } catch (const GatewayError&) {
    Undo("ROLLBACK");
    throw;
  }
}

void PgWriter::Commit() {
  committed_ = true;
  if (!connection_) return;
  if (holds_slot_) {
    if (!connection_->InSoundTransaction()) {
      connection_->Close();
      ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
    }
    try {
      connection_->Exec("COMMIT");
    } catch (const GatewayError&) {
      connection_->Close();
      ThrowEngineError(kErrLocked, "Could not update; currently locked by another user.");
    }
  }
  // Ending the session lets go of the slot.
  connection_->Close();
  holds_slot_ = false;
}

}  // namespace db
}  // namespace veltro
