#include "db/postgres/pg_writer.h"

#include <cstdio>
#include <cstring>

#include "db/engine_errors.h"
#include "db/postgres/libpq_api.h"
#include "db/postgres/pg_write_slot.h"

namespace veltro {
namespace db {
namespace {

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
  try {
    BeginInSlot();
  } catch (const GatewayError& error) {
    if (error.number() == kErrLocked) throw GatewayError(kErrExclusiveUse);
    throw;
  }
  holds_slot_ = true;
}

void PgWriter::BeginInSlot() {
  PgConnection& connection = Connection();
  // Twice at most the slot is found missing: another writer may make it
  // between our look and our making.
  for (int attempt = 0;; ++attempt) {
    // READ WRITE spelled out: a role or database may default to read-only.
    connection.Exec("BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
    bool table_missing = false;
    try {
      // The server queues the waiters, so the slot goes to them in turn.
      connection.Exec("SET LOCAL lock_timeout = " + SlotWait());
      if (Libpq().ntuples(connection.Exec(kPgWriteSlotTake).get()) == 1) return;
    } catch (const GatewayError& error) {
      Undo("ROLLBACK");
      if (error.number() == kErrTableNotFound) {
        table_missing = true;
      } else if (error.number() == kErrSyntax) {
        // The one refusal the statement meets: no right to lock the row.
        NoSlot("its role may not take the write slot (grant it UPDATE on " +
               std::string(kPgWriteSlotTable) + ")");
      } else {
        throw;
      }
    }
    if (!table_missing) Undo("ROLLBACK");
    if (attempt == 2) {
      NoSlot("its server database has no write slot (the table " + std::string(kPgWriteSlotTable) +
             " and its row), and its role may not make it; `veltro-admin link` makes it");
    }
    MakeSlot(table_missing);
  }
}

void PgWriter::MakeSlot(bool table_missing) {
  PgConnection& connection = Connection();
  connection.Exec("BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
  try {
    // Only a role that may create tables passes the first, even with
    // IF NOT EXISTS: a missing row alone needs only the second.
    if (table_missing) connection.Exec(kPgWriteSlotCreate);
    connection.Exec(kPgWriteSlotFill);
    connection.Exec("COMMIT");
  } catch (const GatewayError&) {
    // Refused, or made by another writer meanwhile: the next look tells.
    Undo("ROLLBACK");
  }
}

void PgWriter::NoSlot(const std::string& why) {
  const std::string message =
      "Couldn't open the linked database '" + label_ + "' for writing: " + why + ".";
  // An add's page reads 3045 whatever the cause: the server's log tells.
  std::fprintf(stderr, "veltro: %s\n", message.c_str());
  ThrowEngineError(kErrCannotOpen, message);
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
  BeginInSlot();
  try {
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
