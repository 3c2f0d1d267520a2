// FoxPro 2.6 folder databases: each .dbf file of a folder is a read-only
// SQLite virtual table named by its file name without extension.
#ifndef VELTRO_DB_DBF_DBF_H_
#define VELTRO_DB_DBF_DBF_H_

#include <string>

struct sqlite3;

namespace veltro {
namespace db {

// Opens an in-memory SQLite connection on which every .dbf file of `folder`
// is a table. Throws GatewayError 3024 for a missing folder and an engine
// error for a damaged file. The caller closes the connection.
sqlite3* OpenDbfFolder(const std::string& folder);

}  // namespace db
}  // namespace veltro

#endif  // VELTRO_DB_DBF_DBF_H_
