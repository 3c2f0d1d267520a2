// Steps that the add, edit and delete actions share: the database type and
// settings gates, opening a table named by the form, the write-access check,
// filling a record from the form and finding a record by its key.
#ifndef VELTRO_RECORDS_RECORD_STEPS_H_
#define VELTRO_RECORDS_RECORD_STEPS_H_

#include <memory>
#include <string>

#include "db/db.h"
#include "request/request.h"

namespace veltro {
namespace records {

// The query name that reports of these actions carry in their paging forms.
inline constexpr const char* kAddQueryName = "Add Database Record";
inline constexpr const char* kDeleteQueryName = "Delete Database Record";

// True when the request's engine writes records; otherwise writes "This
// Database type is NOT currently supported by the <procedure> procedure."
// and gives false.
bool SupportedType(Request& request, const char* procedure);

// True when the settings allow the action; otherwise writes "<verb> records
// is not allowed for database: <DBName>." and gives false.
bool ActionAllowed(Request& request, bool allowed, const char* verb);

// A key field "table.field", split at its first dot.
struct KeyField {
  std::string table;
  std::string field;
};
// Throws GatewayError 5 for a key field without a dot.
KeyField SplitKeyField(const std::string& key_field);

// Opens `table` of `database` only when the database has a table of that
// name, so that text from a form never reaches the engine as a statement.
// Throws the engine's 3078 for a table the database does not have.
std::unique_ptr<db::Recordset> OpenNamedTable(db::Database& database, const std::string& table,
                                              int type, int options = 0);

// CheckRecordSecurity for writing a new record of `table`; on refusal writes
// the "You do NOT have write access" line and gives false.
bool WriteAccessGranted(Request& request, db::Database& database, const std::string& table);

// Sets every field of the record in hand whose form field "<table>.<name>"
// holds a value (neither "NOT-FOUND" nor empty). REQUIRES: AddNew or Edit.
void FillFieldsFromForm(const Request& request, const std::string& table, db::Recordset& records);

// Walks from the current record to the first one whose `field` (its name
// found with ASCII case ignored) reads exactly `value` (Null matches nothing)
// and gives true standing on it; false at the end, or when the set has no
// such field.
bool FindKeyMatch(db::Recordset& records, const std::string& field, const std::string& value);

// The database at `location`, opened for update through the request's
// workspace. REQUIRES: request.workspace is signed on.
std::unique_ptr<db::Database> OpenRequestDatabase(Request& request,
                                                  const db::DatabaseLocation& location,
                                                  bool exclusive);

// What edit and delete work on: the database, the key field split into table
// and field, and that table as a table-type set.
struct KeyedTable {
  std::unique_ptr<db::Database> database;
  KeyField key;
  std::unique_ptr<db::Recordset> rows;

  void Close() {
    rows->Close();
    database->Close();
  }
};

// Opens the database and the key field's table, and checks write access. Gives a KeyedTable whose
// `rows` is null (and whose database is closed again) when access was refused, its line written.
// Throws as OpenRequestDatabase, SplitKeyField and OpenNamedTable do.
KeyedTable OpenKeyedTable(Request& request, const db::DatabaseLocation& location,
                          const std::string& key_field, bool exclusive);

}  // namespace records
}  // namespace veltro

#endif  // VELTRO_RECORDS_RECORD_STEPS_H_
