// The SQLite virtual table module that shows a .dbf file as a read-only
// table. Records are read one at a time as SQLite steps through them.
#ifndef VELTRO_DB_DBF_DBF_MODULE_H_
#define VELTRO_DB_DBF_DBF_MODULE_H_

#include <string>
#include <vector>

#include "db/dbf/dbf_table.h"

struct sqlite3;

namespace veltro {
namespace db {

// Registers the module on `db`, with the table files that its tables may
// show. Gives an SQLite result code.
int RegisterDbfModule(sqlite3* db, std::vector<DbfTableFiles> catalog);

// The statement that makes table `name` over entry `index` of the catalog.
// Only the index goes into the SQL text, never a path.
std::string DbfCreateTableSql(const std::string& name, size_t index);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_MODULE_H_
