// The write slot of a linked database: the one row of the gateway's table
// veltro_write_slot, locked FOR UPDATE by each writer until it commits. A row
// lock, not an advisory one, because the server refuses row locks inside a
// read-only transaction, where every query runs: a query cannot take the
// slot and hold off the writers.
#ifndef VELTRO_DB_POSTGRES_PG_WRITE_SLOT_H_
#define VELTRO_DB_POSTGRES_PG_WRITE_SLOT_H_

namespace veltro {
namespace db {

inline constexpr char kPgWriteSlotTable[] = "veltro_write_slot";

// Makes the table and its row where they are missing (`veltro-admin link`
// and `move`, or a writer's first write). The key allows one row only.
inline constexpr char kPgWriteSlotCreate[] =
    "CREATE TABLE IF NOT EXISTS veltro_write_slot "
    "(slot boolean PRIMARY KEY DEFAULT true CHECK (slot))";
inline constexpr char kPgWriteSlotFill[] =
    "INSERT INTO veltro_write_slot VALUES (true) ON CONFLICT DO NOTHING";

// Takes the slot for the rest of the transaction; one row when it is held.
inline constexpr char kPgWriteSlotTake[] = "SELECT slot FROM veltro_write_slot FOR UPDATE";

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_POSTGRES_PG_WRITE_SLOT_H_
