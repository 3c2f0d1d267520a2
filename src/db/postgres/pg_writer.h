// The writing side of a linked database open for writing: a connection to
// the primary of its own, apart from the open's read-only snapshot, and the
// database's write slot (pg_write_slot.h), which every gateway writing to
// the server database takes. Queries never take it, so they never wait for
// writers, and cannot: their read-only transactions may not lock rows.
#ifndef VELTRO_DB_POSTGRES_PG_WRITER_H_
#define VELTRO_DB_POSTGRES_PG_WRITER_H_

#include <memory>
#include <string>
#include <vector>

#include "db/postgres/pg_connection.h"

namespace veltro {
namespace db {

class PgWriter {
 public:
  // Connects only when first needed (TakeSlotForOpen or Write).
  PgWriter(std::string uri, std::string label, std::shared_ptr<PgBudget> budget,
           std::shared_ptr<const PgLogin> login = nullptr);
  ~PgWriter();
  PgWriter(const PgWriter&) = delete;
  PgWriter& operator=(const PgWriter&) = delete;

  // An exclusive open: takes the write slot for the rest of the open and
  // begins the transaction its writes join, stored by Commit. Throws 3045
  // when the slot cannot be had within kWriteSlotWaitMilliseconds.
  void TakeSlotForOpen();
  // Runs one writing statement of the gateway's own: within the open's
  // transaction (a failed one undoes only itself), or else in a transaction
  // of its own that takes the write slot and commits at once (3218 when the
  // slot cannot be had within the wait).
  PgResult Write(const std::string& sql, const std::vector<std::string>& parameters);
  // Stores the open's writes (3218 when they cannot be: then none are) and
  // ends the connection; later writes throw 3420.
  void Commit();

 private:
  PgConnection& Connection();
  // Begins the READ WRITE transaction that holds the slot until it ends
  // (3218 when it cannot be had within the wait), making the slot first if
  // it is missing and the role may; else throws 3051 saying why.
  void BeginInSlot();
  void MakeSlot(bool table_missing);
  [[noreturn]] void NoSlot(const std::string& why);
  // Rolls the failed write back (ending the connection would as well).
  void Undo(const char* statement) noexcept;

  std::string uri_;
  std::string label_;
  std::shared_ptr<PgBudget> budget_;
  std::shared_ptr<const PgLogin> login_;
  std::unique_ptr<PgConnection> connection_;
  bool holds_slot_ = false;
  bool committed_ = false;
};

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_WRITER_H_
